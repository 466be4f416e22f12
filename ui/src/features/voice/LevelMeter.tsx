// The audio level display of the voice view: 24 rounded bars that follow the analyser's bins (the microphone's
// while recording, the answer's while it is spoken) and sink back when nothing is heard.
import { useEffect, useRef } from "react";

export const BAR_COUNT = 24;
const GAP_PX = 3;
const MIN_BAR_PX = 2;
const RISE = 0.3;
const DECAY = 0.85;

/** The next bar heights (0…1): towards the analyser's levels while active, decaying otherwise. */
export function nextLevels(levels: number[], bins: Uint8Array | null): number[] {
  return levels.map((value, i) => (bins ? value + ((bins[i] ?? 0) / 255 - value) * RISE : value * DECAY));
}

export function LevelMeter({ active, getAnalyser }: { active: boolean; getAnalyser: () => AnalyserNode | null }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const state = useRef({ active, getAnalyser });
  state.current = { active, getAnalyser };
  useEffect(() => {
    let levels = new Array<number>(BAR_COUNT).fill(0);
    let frame = 0;
    let bins: Uint8Array<ArrayBuffer> | null = null;
    const draw = () => {
      frame = requestAnimationFrame(draw);
      const el = canvas.current;
      const ctx = el?.getContext("2d");
      if (!el || !ctx) return;
      const analyser = state.current.active ? state.current.getAnalyser() : null;
      if (analyser) {
        if (!bins || bins.length !== analyser.frequencyBinCount) bins = new Uint8Array(analyser.frequencyBinCount);
        analyser.getByteFrequencyData(bins);
      }
      levels = nextLevels(levels, analyser ? bins : null);
      const ratio = window.devicePixelRatio || 1;
      const width = el.clientWidth;
      const height = el.clientHeight;
      if (el.width !== Math.round(width * ratio) || el.height !== Math.round(height * ratio)) {
        el.width = Math.round(width * ratio);
        el.height = Math.round(height * ratio);
      }
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, width, height);
      ctx.fillStyle = getComputedStyle(el).color;
      const barWidth = (width - GAP_PX * (BAR_COUNT - 1)) / BAR_COUNT;
      levels.forEach((level, i) => {
        const h = Math.max(MIN_BAR_PX, level * height);
        const x = i * (barWidth + GAP_PX);
        const y = (height - h) / 2;
        ctx.beginPath();
        if (typeof ctx.roundRect === "function") ctx.roundRect(x, y, barWidth, h, Math.min(barWidth / 2, h / 2));
        else ctx.rect(x, y, barWidth, h);
        ctx.fill();
      });
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, []);
  return <canvas ref={canvas} aria-hidden className="h-16 w-64 text-primary" data-level-meter />;
}
