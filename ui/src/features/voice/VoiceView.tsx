// The voice conversation view, shown by the chat screen in place of its header, messages and input while the voice
// mode is on: one large button to speak, the state in words, the level of the microphone or of the spoken answer,
// and "Salir". A spoken question is sent as the next turn; its answer is read aloud when it completes, and when that
// reading ends a new recording starts, so the conversation goes on hands-free.
import { useCallback, useEffect } from "react";
import { Loader2, Mic, Square } from "lucide-react";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { isThreadStreaming, useChatStore } from "@/features/chat/chatStore";
import { sendMessage } from "@/features/chat/useSendMessage";
import { LevelMeter } from "./LevelMeter";
import { useSpeechPlaybackStore } from "./speechPlaybackStore";
import { useVoiceModeStore } from "./voiceModeStore";
import { useVoiceRecorder } from "./useVoiceRecorder";

export type VoiceViewState = "idle" | "recording" | "transcribing" | "waiting" | "speaking";

export function voiceViewState(recorder: "idle" | "recording" | "transcribing", generating: boolean, speech: string): VoiceViewState {
  if (recorder !== "idle") return recorder;
  if (speech === "loading" || speech === "playing") return "speaking";
  if (generating) return "waiting";
  return "idle";
}

export function VoiceView() {
  const generating = useChatStore((s) => isThreadStreaming(s, s.currentThread));
  const speech = useSpeechPlaybackStore((s) => s.status);
  const onText = useCallback((text: string) => {
    useVoiceModeStore.getState().markMessageAsVoice();
    void sendMessage(text);
  }, []);
  const recorder = useVoiceRecorder(onText);
  const { start } = recorder;
  const state = voiceViewState(recorder.state, generating, speech);

  useEffect(() => {
    const playback = useSpeechPlaybackStore.getState();
    playback.setOnPlaybackComplete(() => {
      if (useVoiceModeStore.getState().isVoiceMode) void start();
    });
    return () => {
      useSpeechPlaybackStore.getState().stop();
      useSpeechPlaybackStore.getState().setOnPlaybackComplete(null);
    };
  }, [start]);

  const press = () => {
    if (state === "idle") void recorder.start();
    else if (state === "recording") recorder.stop();
    else if (state === "speaking") useSpeechPlaybackStore.getState().stop();
  };
  const label = state === "recording" ? texts.voice.stopRecording : state === "speaking" ? texts.voice.stopSpeaking : texts.voice.talk;
  const busy = state === "transcribing" || state === "waiting";

  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-8 px-4" data-voice-view data-voice-state={state}>
      <div className="text-lg font-medium" aria-live="polite">{texts.voice.states[state]}</div>
      <LevelMeter active={state === "recording" || state === "speaking"} getAnalyser={state === "recording" ? recorder.getAnalyserNode : useSpeechPlaybackStore.getState().getAnalyserNode} />
      <button
        type="button"
        aria-label={label}
        disabled={busy}
        onClick={press}
        className={cn(
          "flex size-28 items-center justify-center rounded-full bg-primary text-primary-foreground shadow-lg transition-transform hover:scale-105 disabled:opacity-50 disabled:hover:scale-100",
          state === "recording" && "bg-destructive text-white animate-pulse",
        )}
      >
        {busy ? <Loader2 className="size-10 animate-spin" /> : state === "recording" || state === "speaking" ? <Square className="size-10" /> : <Mic className="size-10" />}
      </button>
      <button
        type="button"
        onClick={() => {
          useSpeechPlaybackStore.getState().stop();
          useVoiceModeStore.getState().setVoiceMode(false);
        }}
        className="rounded-md border px-4 py-1.5 text-sm hover:bg-accent"
      >
        {texts.voice.exit}
      </button>
    </div>
  );
}
