// The send flow of one chat turn: creates the thread on the first message, shows the user's message at once, adds
// attachments and pinned context, and hands the turn to `send_chat`. The answer arrives through the event bus.
import { useCallback } from "react";
import { invoke } from "@/lib/bridge";
import { shownText } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { useGenerationConfigStore } from "@/features/models/generationConfigStore";
import { useVoiceModeStore } from "@/features/voice/voiceModeStore";
import { useAttachmentStore } from "./attachmentStore";
import { useChatStore } from "./chatStore";
import { usePinnedContextStore } from "./pinnedContextStore";
import type { ChatError } from "./types";

const MODULE = "useSendMessage";
export const TITLE_MAX_CHARS = 50;

const graphemes = typeof Intl.Segmenter === "function" ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

/** The characters of `text` as the user sees them (an emoji with its modifiers is one), or its code points. */
function userCharacters(text: string): string[] {
  return graphemes ? Array.from(graphemes.segment(text), (s) => s.segment) : Array.from(text);
}

/** The first message's first 50 characters, cut between whole characters: half a surrogate pair is no valid text
 *  and the back end refuses the request that carries it. */
export function threadTitleFor(text: string): string {
  if (text.length <= TITLE_MAX_CHARS) return text;
  const chars = userCharacters(text);
  return chars.length <= TITLE_MAX_CHARS ? text : `${chars.slice(0, TITLE_MAX_CHARS).join("")}...`;
}

interface FetchedContextItem {
  id: string;
  item_type: string;
  title: string;
  content: string;
  local_path?: string | null;
}

export function pinnedContextText(items: FetchedContextItem[]): string {
  return items.map((i) => `### ${i.item_type.toUpperCase()} [ID:${i.id}]: ${i.title}\n${i.content}`).join("\n\n---\n\n");
}

function chatError(code: ChatError["code"], description: string): ChatError {
  // The back end's own text, as the window shows it.
  return { code, title: texts.chat.errors[code], description: shownText(description) };
}

function isChatError(error: unknown): error is ChatError {
  return !!error && typeof error === "object" && "code" in error && "title" in error;
}

function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return texts.chat.unknownError;
}

/** Sends `raw` as the next turn of the thread on screen (creating the thread when there is none). */
export async function sendMessage(raw: string): Promise<void> {
  const text = raw.trim();
  if (!text) return;
  const store = useChatStore.getState();
  let threadId = store.currentThread;
  if (threadId === null) {
    try {
      threadId = await invoke<number>("create_chat_thread", { title: threadTitleFor(text) });
    } catch (error) {
      const description = error instanceof Error ? error.message : typeof error === "string" && error ? error : texts.chat.threadCreateFallback;
      // No thread holds this error, so the toast is shown by the chat view from the page-wide slot.
      store.setPendingError(chatError("THREAD_CREATE_FAILED", description));
      return;
    }
    store.setCurrentThread(threadId);
    void store.loadThreads();
  }
  const thread = threadId;
  try {
    if (useChatStore.getState().threadStates[thread]?.streamingActive) {
      logger.warn(MODULE, `Thread ${thread} ya está generando, ignorando envío`);
      return;
    }
    const s = useChatStore.getState();
    s.ensureThreadState(thread);
    s.setStreamingActiveForThread(thread, true);
    s.setStreamingPartsForThread(thread, []);
    s.setChatErrorForThread(thread, null);

    const files = useAttachmentStore.getState().files;
    const attachedFiles = files.map((f) => f.path);
    const attachments = files.map((f) => ({ name: f.name, type: f.type, path: f.path }));
    if (files.length) useAttachmentStore.getState().clear();

    const pinned = usePinnedContextStore.getState().pinnedItems;
    const contextItemsMeta = pinned.map((i) => ({ type: i.type, title: i.title, path: i.path ?? null }));
    const now = Date.now();
    s.addMessageForThread(thread, {
      id: now, timestamp: now, role: "user", content: text, parts: [{ type: "text", text }],
      attachments: attachments.length ? attachments : undefined,
      contextItems: contextItemsMeta.length ? contextItemsMeta : undefined,
    });

    let pinnedContext: string | undefined;
    if (pinned.length) {
      try {
        const fetched = await invoke<FetchedContextItem[]>("fetch_context_items", { items: pinned.map((i) => ({ id: i.id, type: i.type })) });
        const inline: FetchedContextItem[] = [];
        for (const item of fetched ?? []) {
          if (item.local_path) attachedFiles.push(item.local_path);
          else inline.push(item);
        }
        if (inline.length) pinnedContext = pinnedContextText(inline);
      } catch (error) {
        logger.warn(MODULE, "Failed to fetch context items", { error: String(error) });
      }
      usePinnedContextStore.getState().clearItems();
    }

    const args: Record<string, unknown> = { threadId: thread, message: text, generationConfig: useGenerationConfigStore.getState().toBackendPayload() };
    if (pinnedContext) args.pinnedContext = pinnedContext;
    if (attachedFiles.length) args.attachedFiles = attachedFiles;
    if (contextItemsMeta.length) args.contextItemsMeta = contextItemsMeta;
    if (useVoiceModeStore.getState().isVoiceMode) args.voiceMode = true;
    await invoke("send_chat", args);
  } catch (error) {
    const st = useChatStore.getState();
    st.setStreamingActiveForThread(thread, false);
    st.setStreamingPartsForThread(thread, []);
    // The reload shows what the back end kept of the turn; it must not pull the user back to this thread.
    const shown = st.currentThread;
    await st.loadThread(thread);
    if (shown !== thread) useChatStore.getState().setCurrentThread(shown);
    useChatStore.getState().setChatErrorForThread(thread, isChatError(error) ? error : chatError("SEND_FAILED", failureText(error)));
  }
}

export function useSendMessage() {
  return { sendMessage: useCallback((text: string) => sendMessage(text), []) };
}
