// The shell's page-wide listeners: keyboard shortcuts, the developer-mode sequence, and the two start-up events
// "tray-new-chat" and "python-init-failed".
import { useEffect, useRef } from "react";
import { toast } from "sonner";
import { invoke, listen, releaseWhenSettled } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { texts } from "@/texts";
import { AlertModal } from "@/features/notifications/AlertModal";
import { writeConfig } from "./ConfigProvider";
import { advanceSequence, decodeSequence, keyCounts, SEQUENCE_BASE64, SEQUENCE_RESET_MS } from "./developerMode";
import { matchShortcut, type ShortcutAction } from "./shortcuts";
import { useViewStore } from "./viewStore";

export function useKeyboardShortcuts(held: boolean, run: (action: ShortcutAction) => void) {
  const state = useRef({ held, run });
  state.current = { held, run };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const entry = matchShortcut(event, state.current.held);
      if (!entry) return;
      event.preventDefault();
      event.stopPropagation();
      state.current.run(entry.action);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}

/** Toggles `developer_mode` when the hidden sequence is typed; `reload` refreshes the page's configuration. */
export function useDeveloperMode(reload: () => Promise<void>) {
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  useEffect(() => {
    const sequence = decodeSequence(SEQUENCE_BASE64);
    let buffer = "";
    let timer: ReturnType<typeof setTimeout> | null = null;
    const toggle = async () => {
      try {
        const saved = await writeConfig((c) => ({ ...c, developer_mode: !c.developer_mode }));
        await reloadRef.current();
        toast.success(saved.developer_mode ? texts.developerMode.on : texts.developerMode.off);
      } catch (error) {
        console.error("Failed to toggle developer mode:", error);
      }
    };
    const onKey = (event: KeyboardEvent) => {
      if (!keyCounts(event)) return;
      const step = advanceSequence(buffer, event.key, sequence);
      buffer = step.buffer;
      if (timer) clearTimeout(timer);
      timer = step.buffer ? setTimeout(() => (buffer = ""), SEQUENCE_RESET_MS) : null;
      if (step.matched) void toggle();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (timer) clearTimeout(timer);
    };
  }, []);
}

function showPythonAlert(error: string) {
  AlertModal.confirm(
    `${texts.python.body}\n\n${texts.python.errorPrefix}${error}`,
    async () => {
      try {
        await invoke("retry_python_init");
        toast.success(texts.python.retried);
      } catch (e) {
        toast.error(texts.python.retryFailed + shownError(e));
      }
    },
    undefined,
    texts.python.title,
    texts.python.retry,
    texts.python.skip,
  );
}

/** "tray-new-chat" and "python-init-failed", registered once for the page's life. */
export function useStartupEvents(newChat: () => void) {
  const newChatRef = useRef(newChat);
  newChatRef.current = newChat;
  useEffect(() => {
    const tray = listen("tray-new-chat", () => {
      useViewStore.getState().setActiveView("chat");
      newChatRef.current();
    });
    const python = listen<{ error?: string }>("python-init-failed", (event) => showPythonAlert(String(event.payload?.error ?? "")));
    tray.catch((e) => console.error("Failed to listen to tray-new-chat:", e));
    python.catch((e) => console.error("Failed to listen to python-init-failed:", e));
    return () => {
      releaseWhenSettled(tray);
      releaseWhenSettled(python);
    };
  }, []);
}
