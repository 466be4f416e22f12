import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";
import { ConfigContext, PLACEHOLDER_CONFIG } from "@/features/shell/ConfigProvider";
import { MessageView } from "@/features/chat/MessageView";
import { preloadMarkdown } from "@/features/chat/MarkdownContent";
import { texts } from "@/texts";
import { useChatStore } from "@/features/chat/chatStore";
import { registerChatEventBus, resetChatEventBus } from "@/features/chat/chatEventBus";
import { sendMessage } from "@/features/chat/useSendMessage";
import type { DisplayMessage } from "@/features/chat/types";
import { speechTextOf } from "@/features/voice/speechText";
import { base64ToBytes, useSpeechPlaybackStore } from "@/features/voice/speechPlaybackStore";
import { useVoiceModeStore } from "@/features/voice/voiceModeStore";
import { encodeWav } from "@/features/voice/wav";
import { voiceViewState } from "@/features/voice/VoiceView";
import { nextLevels } from "@/features/voice/LevelMeter";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the speech text of an answer", () => {
  it.each([
    ["only a code block", "```ts\nconst a = 1;\n```", ""],
    ["a citation and a link", "Según [la guía](https://docs.example/guia) la respuesta es 42 [12].", "Según la guía la respuesta es 42 ."],
    ["reasoning first", "<think>pienso\ncosas</think>\n\n  Hola", "Hola"],
    ["headings and emphasis", "## Título\n**negrita**, __fuerte__, *cursiva* y _suave_ pero mi_variable_x queda", "Título\nnegrita, fuerte, cursiva y suave pero mi_variable_x queda"],
    ["pictures, addresses, tags, inline code", "Mira ![gráfica](a.png) en https://x.example/a?b=1 o <b>aquí</b> con `npm ci`", "Mira  en  o aquí con npm ci"],
    ["many blank lines", "uno\n\n\n\n\ndos", "uno\n\ndos"],
  ])("%s", (_name, content, spoken) => {
    expect(speechTextOf(content)).toBe(spoken);
  });
});

describe("the recording as WAV", () => {
  it("has the 44-byte header of 16 kHz mono 16-bit PCM and clamped samples", () => {
    const bytes = encodeWav(new Float32Array([0, 1, -1, 2, -2, 0.5]));
    const view = new DataView(bytes.buffer);
    const ascii = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(bytes.length).toBe(44 + 12);
    expect(view.getUint32(4, true)).toBe(36 + 12);
    expect([view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([16, 1, 1]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)]).toEqual([16000, 32000, 2, 16]);
    expect(view.getUint32(40, true)).toBe(12);
    const samples = Array.from({ length: 6 }, (_, i) => view.getInt16(44 + 2 * i, true));
    expect(samples).toEqual([0, 32767, -32768, 32767, -32768, 16383]);
  });
});

describe("the voice view", () => {
  it("shows what the conversation is doing", () => {
    expect(voiceViewState("recording", true, "playing")).toBe("recording");
    expect(voiceViewState("transcribing", false, "idle")).toBe("transcribing");
    expect(voiceViewState("idle", true, "idle")).toBe("waiting");
    expect(voiceViewState("idle", false, "loading")).toBe("speaking");
    expect(voiceViewState("idle", false, "paused")).toBe("idle");
  });
  it("level bars rise by 0.3 of the difference and decay by 0.85", () => {
    expect(nextLevels([0, 1], new Uint8Array([255, 0]))).toEqual([0.3, 0.7]);
    expect(nextLevels([1, 0.5], null)).toEqual([0.85, 0.425]);
  });
});

// The page's audio element, without a sound device: play succeeds at once, ending is fired by the test.
const played: HTMLAudioElement[] = [];
let bridge: FakeBridge;
beforeEach(() => {
  played.length = 0;
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    played.push(this as HTMLAudioElement);
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
  URL.createObjectURL = vi.fn(() => `blob:audio-${played.length}`);
  URL.revokeObjectURL = vi.fn();
  bridge = installFakeBridge({ synthesize_speech: () => btoa("mp3"), "plugin:window|is_focused": () => true, get_chat_threads: () => [] });
  useSpeechPlaybackStore.getState().stop();
  useSpeechPlaybackStore.getState().setOnPlaybackComplete(null);
  useVoiceModeStore.setState({ isVoiceMode: false, lastMessageWasVoice: false });
});
afterEach(() => vi.restoreAllMocks());

describe("reading answers aloud", () => {
  it("plays the synthesised MP3; a second answer stops the first; the end goes idle and calls back", async () => {
    const done = vi.fn();
    const store = useSpeechPlaybackStore.getState();
    store.setOnPlaybackComplete(done);
    await store.play(1, "uno");
    expect(useSpeechPlaybackStore.getState()).toMatchObject({ playingMessageId: 1, status: "playing" });
    const first = played[0];
    await useSpeechPlaybackStore.getState().play(2, "dos");
    expect(HTMLMediaElement.prototype.pause).toHaveBeenCalled();
    expect(first.onended).toBeNull();
    expect(useSpeechPlaybackStore.getState()).toMatchObject({ playingMessageId: 2, status: "playing" });
    expect(bridge.calls.filter((c) => c.cmd === "synthesize_speech").map((c) => c.args)).toEqual([{ text: "uno" }, { text: "dos" }]);
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1);
    played[1].onended?.(new Event("ended"));
    expect(useSpeechPlaybackStore.getState()).toMatchObject({ playingMessageId: null, status: "idle" });
    expect(done).toHaveBeenCalledTimes(1);
    expect(base64ToBytes(btoa("\u00ff\u0000a"))).toEqual(new Uint8Array([255, 0, 97]));
  });

  it("a failed synthesis, or one that returns after a stop, ends idle without playing", async () => {
    bridge.handlers.synthesize_speech = () => Promise.reject("Azure TTS error 401 Unauthorized: ");
    await useSpeechPlaybackStore.getState().play(1, "uno");
    expect(useSpeechPlaybackStore.getState().status).toBe("idle");

    let answer!: (v: string) => void;
    bridge.handlers.synthesize_speech = () => new Promise<string>((r) => (answer = r));
    const pending = useSpeechPlaybackStore.getState().play(2, "dos");
    expect(useSpeechPlaybackStore.getState().status).toBe("loading");
    useSpeechPlaybackStore.getState().stop();
    answer(btoa("mp3"));
    await pending;
    expect(played).toHaveLength(0);
    expect(useSpeechPlaybackStore.getState().status).toBe("idle");
  });
});

describe("the voice mode in the chat flow", () => {
  const T = 9;
  beforeEach(async () => {
    useChatStore.setState({ threadStates: {}, threads: [], currentThread: T, draftMessage: "", pendingError: null });
    await registerChatEventBus();
  });
  afterEach(() => resetChatEventBus());

  it("a spoken turn is sent with voiceMode and its answer is read aloud once, as speech text", async () => {
    useVoiceModeStore.getState().setVoiceMode(true);
    useVoiceModeStore.getState().markMessageAsVoice();
    await sendMessage("¿Qué hora es?");
    expect(bridge.calls.find((c) => c.cmd === "send_chat")?.args).toMatchObject({ threadId: T, message: "¿Qué hora es?", voiceMode: true });

    bridge.fire("chat-stream-complete", { threadId: T, fullContent: "Son las **tres** [1].", citations: [], tool_calls: [] });
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.cmd === "synthesize_speech")).toBe(true), { timeout: 30_000 });
    expect(bridge.calls.filter((c) => c.cmd === "synthesize_speech").map((c) => c.args)).toEqual([{ text: "Son las tres ." }]);
    expect(useVoiceModeStore.getState().lastMessageWasVoice).toBe(false);

    // A typed turn after leaving the mode carries no flag and is not read.
    useVoiceModeStore.getState().setVoiceMode(false);
    await sendMessage("Otra");
    expect(bridge.calls.filter((c) => c.cmd === "send_chat").at(-1)?.args.voiceMode).toBeUndefined();
    bridge.fire("chat-stream-complete", { threadId: T, fullContent: "Respuesta", citations: [], tool_calls: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.calls.filter((c) => c.cmd === "synthesize_speech")).toHaveLength(1);
  });

  it("an answer that completes in another thread is not read", async () => {
    useVoiceModeStore.getState().markMessageAsVoice();
    bridge.fire("chat-stream-complete", { threadId: T + 1, fullContent: "Lejos", citations: [], tool_calls: [] });
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.calls.some((c) => c.cmd === "synthesize_speech")).toBe(false);
  });
});

describe("the speaker button", () => {
  let root: Root | null = null;
  beforeAll(() => preloadMarkdown());
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = "";
  });
  const answer: DisplayMessage = { id: 42, role: "assistant", content: "Hola [mundo](https://m.example)", timestamp: 0, parts: [{ type: "text", text: "Hola [mundo](https://m.example)" }] };
  function renderWith(voice: unknown): HTMLElement {
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    const config = { ...PLACEHOLDER_CONFIG, voice };
    act(() =>
      root!.render(
        <ConfigContext.Provider value={{ config, loaded: true, updateConfig: async () => config, reloadConfig: async () => undefined }}>
          <TooltipProvider><MessageView message={answer} /></TooltipProvider>
        </ConfigContext.Provider>,
      ),
    );
    return host;
  }

  it.each([[undefined], [{}], [{ enabled: false }]])("is not shown with voice %j", (voice) => {
    const host = renderWith(voice);
    expect(host.querySelector(`button[aria-label="${texts.chat.message.copy}"]`)).not.toBeNull();
    expect(host.querySelector("[data-speaker]")).toBeNull();
  });

  it("reads the answer's speech text, then pauses and resumes it", async () => {
    const host = renderWith({ enabled: true });
    const button = () => host.querySelector<HTMLButtonElement>("[data-speaker]")!;
    expect(button().getAttribute("aria-label")).toBe("Leer en voz alta");
    await act(async () => button().click());
    expect(bridge.calls.find((c) => c.cmd === "synthesize_speech")?.args).toEqual({ text: "Hola mundo" });
    expect(button().dataset.speaker).toBe("playing");
    act(() => button().click());
    expect(button().dataset.speaker).toBe("paused");
    act(() => button().click());
    expect(button().dataset.speaker).toBe("playing");
  });
});

describe("the voice view's recording", () => {
  let root: Root | null = null;
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    document.body.innerHTML = "";
  });

  it.each([
    ["WebKitGTK without an input device", Object.assign(new Error("Invalid constraint"), { name: "OverconstrainedError" }), "No se encontró ningún micrófono."],
    ["Chromium without an input device", new DOMException("Requested device not found", "NotFoundError"), "No se encontró ningún micrófono."],
    ["a refused permission", new DOMException("Permission denied", "NotAllowedError"), "No se permitió usar el micrófono."],
    ["a device held by another program", new DOMException("Could not start audio source", "NotReadableError"), "El micrófono está en uso"],
  ])("says why the microphone did not open: %s", async (_name, error, expected) => {
    const { microphoneFailure } = await import("@/features/voice/useVoiceRecorder");
    const text = microphoneFailure(error);
    expect(text).toContain(expected);
    expect(text).not.toMatch(/Detalle|Invalid|Requested|Permission/);
  });

  it("a microphone that cannot be opened is told in a toast; leaving the view stops speech and its callback", async () => {
    const { toast } = await import("sonner");
    const shown = vi.spyOn(toast, "error").mockImplementation(() => 1);
    Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { getUserMedia: () => Promise.reject(new Error("Permission denied")) } });
    const { VoiceView } = await import("@/features/voice/VoiceView");
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root!.render(<VoiceView />));
    expect(host.textContent).toContain("Toca para hablar");
    await act(async () => host.querySelector<HTMLButtonElement>('button[aria-label="Hablar"]')!.click());
    expect(shown).toHaveBeenCalledWith("Error al iniciar grabación: No se permitió usar el micrófono.");
    expect(host.querySelector("[data-voice-state]")?.getAttribute("data-voice-state")).toBe("idle");

    const stop = vi.spyOn(useSpeechPlaybackStore.getState(), "stop");
    const setCallback = vi.spyOn(useSpeechPlaybackStore.getState(), "setOnPlaybackComplete");
    act(() => root!.unmount());
    root = null;
    expect(stop).toHaveBeenCalled();
    expect(setCallback).toHaveBeenCalledWith(null);
  });
});
