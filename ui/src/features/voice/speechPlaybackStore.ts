// SpeechPlaybackStore: reading answers aloud. One answer at a time: its text is spoken by the back end
// (`synthesize_speech`, MP3 as base64), played through an audio element routed through the page's shared audio
// context with an analyser (so the voice view can draw its level), and released when it ends, fails or is stopped.
import { create } from "zustand";
import { useCallback } from "react";
import { errorText, invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { speechTextOf } from "./speechText";

const MODULE = "TTS";
export const ANALYSER_FFT_SIZE = 64;

export type PlaybackStatus = "idle" | "loading" | "playing" | "paused";
type MessageId = number | string;

interface SpeechPlaybackState {
  playingMessageId: MessageId | null;
  status: PlaybackStatus;
  play(messageId: MessageId, text: string): Promise<void>;
  pause(): void;
  resume(): void;
  stop(): void;
  setOnPlaybackComplete(callback: (() => void) | null): void;
  getAnalyserNode(): AnalyserNode | null;
}

// The playback resources live outside the store: they are not state any screen draws.
let audio: HTMLAudioElement | null = null;
let objectUrl: string | null = null;
let audioContext: AudioContext | null = null;
let source: MediaElementAudioSourceNode | null = null;
let analyser: AnalyserNode | null = null;
let onPlaybackComplete: (() => void) | null = null;
// Each `play` gets a number, so a synthesis that returns after a newer `play` or a `stop` is dropped.
let generation = 0;

function sharedAudioContext(): AudioContext {
  audioContext ??= new AudioContext();
  return audioContext;
}

function release() {
  if (audio) {
    audio.onended = null;
    audio.onerror = null;
    audio.pause();
    audio.removeAttribute("src");
  }
  audio = null;
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = null;
  source?.disconnect();
  analyser?.disconnect();
  source = null;
  analyser = null;
}

export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export const useSpeechPlaybackStore = create<SpeechPlaybackState>()((set, get) => {
  const goIdle = () => set({ status: "idle", playingMessageId: null });
  return {
    playingMessageId: null,
    status: "idle",
    async play(messageId, text) {
      release();
      const mine = ++generation;
      set({ playingMessageId: messageId, status: "loading" });
      try {
        const encoded = await invoke<string>("synthesize_speech", { text });
        if (mine !== generation) return;
        objectUrl = URL.createObjectURL(new Blob([base64ToBytes(encoded)], { type: "audio/mpeg" }));
        const element = new Audio(objectUrl);
        audio = element;
        try {
          const context = sharedAudioContext();
          if (context.state === "suspended") await context.resume();
          source = context.createMediaElementSource(element);
          analyser = context.createAnalyser();
          analyser.fftSize = ANALYSER_FFT_SIZE;
          source.connect(analyser);
          analyser.connect(context.destination);
        } catch (error) {
          // Without the analyser the answer is still heard; only the level display stays flat.
          source = null;
          analyser = null;
          logger.warn(MODULE, "Audio analyser unavailable", { error: errorText(error) });
        }
        element.onended = () => {
          release();
          goIdle();
          onPlaybackComplete?.();
        };
        element.onerror = () => {
          logger.error(MODULE, "Audio playback error");
          release();
          goIdle();
        };
        if (mine !== generation) return;
        await element.play();
        if (mine !== generation || audio !== element) return;
        set({ status: "playing" });
        logger.info(MODULE, "Playback started", { messageId });
      } catch (error) {
        if (mine !== generation) return;
        logger.error(MODULE, "Synthesis failed", { error: errorText(error) });
        release();
        goIdle();
      }
    },
    pause() {
      if (!audio || get().status !== "playing") return;
      audio.pause();
      set({ status: "paused" });
    },
    resume() {
      if (!audio || get().status !== "paused") return;
      void audio.play().catch(() => undefined);
      set({ status: "playing" });
    },
    stop() {
      generation++;
      release();
      goIdle();
    },
    setOnPlaybackComplete(callback) {
      onPlaybackComplete = callback;
    },
    getAnalyserNode: () => analyser,
  };
});

/** The playback controls of one message: its status is idle unless it is the one being read. */
export function useSpeechPlayback(messageId: MessageId) {
  const status = useSpeechPlaybackStore((s) => (s.playingMessageId === messageId ? s.status : "idle"));
  const play = useCallback((content: string) => useSpeechPlaybackStore.getState().play(messageId, speechTextOf(content)), [messageId]);
  const { pause, resume, stop } = useSpeechPlaybackStore.getState();
  return { status, isPlaying: status === "playing", isLoading: status === "loading", play, pause, resume, stop };
}
