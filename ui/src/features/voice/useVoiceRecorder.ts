// Recording the user's voice for the voice mode: the microphone through the page's media recorder (Opus in WebM
// where the browser has it, else MP4) in one-second chunks, an analyser on the microphone for the level display,
// a two-minute limit, and on stop the recording turned into 16 kHz mono WAV and transcribed by the back end.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { ANALYSER_FFT_SIZE } from "./speechPlaybackStore";
import { bytesToBase64, decodeToMono16k, encodeWav, WAV_CONTENT_TYPE } from "./wav";

const MODULE = "VoiceRecorder";
export const RECORDING_LIMIT_SECONDS = 120;
export const RECORDING_CHUNK_MS = 1000;

export type RecorderState = "idle" | "recording" | "transcribing";

export function recordingMimeType(): string {
  const opus = "audio/webm;codecs=opus";
  return typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(opus) ? opus : "audio/mp4";
}

/** Sends a recording to the back end; answers the recognised text. */
export async function transcribeRecording(recording: Blob): Promise<string> {
  const wav = encodeWav(await decodeToMono16k(recording));
  logger.info(MODULE, "Sending WAV audio for transcription", { bytes: wav.length });
  const text = await invoke<string>("transcribe_audio", { audioData: bytesToBase64(wav), contentType: WAV_CONTENT_TYPE });
  logger.info(MODULE, "Transcription received", { length: text?.length ?? 0 });
  return text ?? "";
}

/**
 * Why the microphone could not be opened, in the user's words. The web view names the failure (DOMException
 * names; WebKitGTK answers a missing device with "Invalid constraint"); its English message stays in the log.
 */
export function microphoneFailure(error: unknown): string {
  const name = error && typeof error === "object" && "name" in error ? String((error as { name: unknown }).name) : "";
  const message = errorText(error);
  const m = texts.voice.microphone;
  if (/^(?:NotFoundError|OverconstrainedError|DevicesNotFoundError)$/.test(name) || /invalid constraint|device not found|no (?:audio )?(?:input )?device/i.test(message)) return m.missing;
  if (/^(?:NotAllowedError|PermissionDeniedError|SecurityError)$/.test(name) || /permission denied|not allowed/i.test(message)) return m.denied;
  if (/^(?:NotReadableError|TrackStartError|AbortError)$/.test(name) || /could not start|not readable/i.test(message)) return m.busy;
  return shownError(error);
}

export function useVoiceRecorder(onText: (text: string) => void) {
  const [state, setState] = useState<RecorderState>("idle");
  const [duration, setDuration] = useState(0);
  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const context = useRef<AudioContext | null>(null);
  const analyser = useRef<AnalyserNode | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const cancelled = useRef(false);
  const mounted = useRef(true);
  const textHandler = useRef(onText);
  textHandler.current = onText;

  const releaseInput = useCallback(() => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
    stream.current?.getTracks().forEach((t) => t.stop());
    stream.current = null;
    analyser.current = null;
    void context.current?.close().catch(() => undefined);
    context.current = null;
  }, []);

  const stop = useCallback(() => {
    if (recorder.current?.state === "recording") recorder.current.stop();
  }, []);

  const start = useCallback(async () => {
    if (recorder.current?.state === "recording") return;
    try {
      const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.current = mic;
      const mimeType = recordingMimeType();
      const chunks: Blob[] = [];
      const rec = new MediaRecorder(mic, { mimeType });
      rec.ondataavailable = (e) => {
        if (e.data.size > 0) chunks.push(e.data);
      };
      rec.onstop = () => {
        releaseInput();
        recorder.current = null;
        if (cancelled.current) {
          cancelled.current = false;
          if (mounted.current) setState("idle");
          return;
        }
        if (mounted.current) setState("transcribing");
        void transcribeRecording(new Blob(chunks, { type: mimeType }))
          .then((text) => {
            if (text.trim() && mounted.current) textHandler.current(text);
          })
          .catch((error) => {
            const message = errorText(error);
            logger.error(MODULE, "Transcription failed", { error: message });
            toast.error(texts.voice.transcriptionFailed(shownError(error)));
          })
          .finally(() => mounted.current && setState("idle"));
      };
      try {
        context.current = new AudioContext();
        const node = context.current.createAnalyser();
        node.fftSize = ANALYSER_FFT_SIZE;
        context.current.createMediaStreamSource(mic).connect(node);
        analyser.current = node;
      } catch {
        analyser.current = null;
      }
      recorder.current = rec;
      cancelled.current = false;
      rec.start(RECORDING_CHUNK_MS);
      setDuration(0);
      setState("recording");
      logger.info(MODULE, "Recording started", { mimeType });
      let seconds = 0;
      timer.current = setInterval(() => {
        seconds += 1;
        setDuration(seconds);
        if (seconds >= RECORDING_LIMIT_SECONDS) stop();
      }, 1000);
    } catch (error) {
      releaseInput();
      recorder.current = null;
      const message = errorText(error);
      logger.error(MODULE, "Failed to start recording", { error: message });
      toast.error(texts.voice.recordingFailed(microphoneFailure(error)));
      setState("idle");
    }
  }, [releaseInput, stop]);

  const cancel = useCallback(() => {
    if (recorder.current?.state !== "recording") return;
    cancelled.current = true;
    recorder.current.stop();
    logger.info(MODULE, "Recording cancelled");
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (recorder.current?.state === "recording") {
        cancelled.current = true;
        recorder.current.stop();
      }
      releaseInput();
    };
  }, [releaseInput]);

  return { state, duration, start, stop, cancel, getAnalyserNode: () => analyser.current };
}
