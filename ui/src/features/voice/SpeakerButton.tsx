// The speaker under an answer: reads the answer aloud, pauses and resumes it. Shown only when the voice settings
// switch speech output on.
import { Loader2, Pause, Volume2 } from "lucide-react";
import { texts } from "@/texts";
import { useVoiceEnabled } from "./useVoiceEnabled";
import { useSpeechPlayback } from "./speechPlaybackStore";

export function SpeakerButton({ messageId, content }: { messageId: number | string; content: string }) {
  const enabled = useVoiceEnabled();
  const playback = useSpeechPlayback(messageId);
  if (!enabled) return null;
  const { status } = playback;
  const label = status === "playing" ? texts.voice.pause : status === "paused" ? texts.voice.resume : status === "loading" ? texts.voice.loading : texts.voice.speak;
  const press = () => {
    if (status === "playing") playback.pause();
    else if (status === "paused") playback.resume();
    else void playback.play(content);
  };
  return (
    <button type="button" aria-label={label} title={label} disabled={status === "loading"} onClick={press} className="rounded p-1 hover:bg-accent disabled:opacity-60" data-speaker={status}>
      {status === "loading" ? <Loader2 className="size-3.5 animate-spin" /> : status === "playing" ? <Pause className="size-3.5" /> : <Volume2 className="size-3.5" />}
    </button>
  );
}
