// ChatInput: pinned context chips, attachment chips, the growing text box, and the bar with the attach button, the
// context gauge and send/stop. Files arrive by button, drop or pasted images.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { ArrowUp, FileCode, FileText, File as FileIcon, Gauge, Music, Paperclip, Square, Trash2, X } from "lucide-react";
import { errorText, invoke, listen, releaseWhenSettled } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { useAuth } from "@/features/auth/AuthProvider";
import { useModel } from "@/features/models/ModelProvider";
import { useToastClearance } from "@/features/notifications/toastClearance";
import { extensionOf, formatSize, useAttachmentStore } from "./attachmentStore";
import { useChatStore } from "./chatStore";
import { usePinnedContextStore } from "./pinnedContextStore";
import { StyleSelector } from "./StyleSelector";
import { ToolsPopover } from "./ToolsPopover";
import { sendMessage } from "./useSendMessage";

export const TEXTBOX_MAX_HEIGHT = 220;
export const DEFAULT_CONTEXT_MAX = 128_000;
const GROUPING = new Intl.NumberFormat("es-MX");

const CODE = new Set(["json", "csv", "js", "ts", "py", "rs", "html", "css", "xml", "yaml", "yml", "toml"]);
const AUDIO = new Set(["mp3", "wav", "ogg", "flac", "m4a"]);
const TEXT = new Set(["pdf", "txt", "md", "doc", "docx", "rtf"]);
function FileKindIcon({ path }: { path: string }) {
  const ext = extensionOf(path);
  const Icon = CODE.has(ext) ? FileCode : AUDIO.has(ext) ? Music : TEXT.has(ext) ? FileText : FileIcon;
  return <Icon className="size-4 shrink-0" />;
}

const reportAll = (messages: string[]) => messages.forEach((m) => toast.error(m));

/** A file's bytes as base64 text: binary data crosses the bridge as text, not as an array of numbers. */
function base64Of(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export async function pasteImages(files: File[]) {
  const paths: string[] = [];
  for (const file of files) {
    try {
      const bytes = await base64Of(file);
      paths.push(await invoke<string>("save_pasted_image", { bytes, mime: file.type }));
    } catch (error) {
      logger.error("use-image-paste", `Failed to save pasted image: ${errorText(error)}`);
    }
  }
  if (paths.length) reportAll(await useAttachmentStore.getState().addFiles(paths));
}

/** The drop overlay follows the host's drag events while an input is shown. */
function useFileDrop(): boolean {
  const [over, setOver] = useState(false);
  useEffect(() => {
    const subs = [
      listen("lumora://drag-enter", () => setOver(true)),
      listen("lumora://drag-leave", () => setOver(false)),
      listen<{ paths?: string[] }>("lumora://drag-drop", (e) => {
        setOver(false);
        const paths = e.payload?.paths ?? [];
        if (paths.length) void useAttachmentStore.getState().addFiles(paths).then(reportAll);
      }),
    ];
    return () => subs.forEach(releaseWhenSettled);
  }, []);
  return over;
}

export function ChatInput({ compact = false }: { compact?: boolean }) {
  const draft = useChatStore((s) => s.draftMessage);
  const current = useChatStore((s) => s.currentThread);
  // Fields, not the thread's whole state: that changes with every update of a streamed answer.
  const generating = useChatStore((s) => s.currentThread !== null && !!s.threadStates[s.currentThread]?.streamingActive);
  const hasStreamingParts = useChatStore((s) => s.currentThread !== null && !!s.threadStates[s.currentThread]?.streamingParts.length);
  // The context used, not the messages: the input need not be drawn again for every message added.
  const used = useChatStore((s) => (s.currentThread === null ? undefined : s.threadStates[s.currentThread]?.messages.findLast((m) => typeof m.contextSizeTokens === "number")?.contextSizeTokens) ?? 0);
  const files = useAttachmentStore((s) => s.files);
  const pinned = usePinnedContextStore((s) => s.pinnedItems);
  const { user } = useAuth();
  const { activeModelEntry } = useModel();
  const box = useRef<HTMLTextAreaElement>(null);
  const composer = useRef<HTMLDivElement>(null);
  useToastClearance(composer);
  const dropping = useFileDrop();
  const t = texts.chat.input;

  useEffect(() => {
    usePinnedContextStore.getState().loadFromStorage();
    box.current?.focus();
  }, []);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, TEXTBOX_MAX_HEIGHT)}px`;
  }, [draft]);

  const max = activeModelEntry?.capabilities?.max_context_window || DEFAULT_CONTEXT_MAX;

  const submit = () => {
    const text = useChatStore.getState().draftMessage;
    if (!text.trim() || hasStreamingParts) return;
    useChatStore.getState().setDraftMessage("");
    void sendMessage(text);
  };
  const attach = async () => {
    try {
      const chosen = await invoke<string | string[] | null>("plugin:dialog|open", { options: { multiple: true } });
      const paths = Array.isArray(chosen) ? chosen : chosen ? [chosen] : [];
      if (paths.length) reportAll(await useAttachmentStore.getState().addFiles(paths));
    } catch (error) {
      logger.error("ChatInput", `Failed to open the file dialog: ${errorText(error)}`);
    }
  };

  return (
    <div ref={composer} className="relative flex w-full flex-col gap-1">
      {pinned.length > 0 && (
        <div className="flex flex-wrap items-center gap-1 text-xs" data-pinned>
          <span className="text-muted-foreground">{t.context}</span>
          {pinned.map((p) => (
            <span key={`${p.type}-${p.id}`} className="flex items-center gap-1 rounded-full border px-2 py-0.5">
              <span className="max-w-40 truncate">{p.title}</span>
              <button type="button" aria-label={t.remove} onClick={() => usePinnedContextStore.getState().removeItem(p.id, p.type)}><X className="size-3" /></button>
            </span>
          ))}
          {pinned.length > 1 && (
            <button type="button" onClick={() => usePinnedContextStore.getState().clearItems()} className="flex items-center gap-1 text-muted-foreground hover:text-foreground">
              <Trash2 className="size-3" />{t.clear}
            </button>
          )}
        </div>
      )}
      <div className="relative rounded-2xl border bg-background p-2 shadow-sm">
        {files.length > 0 && (
          <div className="mb-1 flex flex-wrap gap-1" data-attachments>
            {files.map((f) => (
              <span key={f.path} className="group flex items-center gap-1 rounded-md border px-2 py-1 text-xs" data-attachment={f.name}>
                {f.previewUrl ? <img src={f.previewUrl} alt="" className="size-6 rounded object-cover" /> : <FileKindIcon path={f.path} />}
                <span className="max-w-40 truncate">{f.name}</span>
                <span className="text-muted-foreground">{formatSize(f.size)}</span>
                <button type="button" aria-label={t.remove} className="opacity-0 group-hover:opacity-100" onClick={() => useAttachmentStore.getState().removeFile(f.path)}><X className="size-3" /></button>
              </span>
            ))}
          </div>
        )}
        <textarea
          ref={box}
          rows={1}
          value={draft}
          placeholder={t.placeholder(user?.given_name?.split(" ")[0] ?? "")}
          onChange={(e) => useChatStore.getState().setDraftMessage(e.target.value)}
          onFocus={(e) => e.currentTarget.setSelectionRange(e.currentTarget.value.length, e.currentTarget.value.length)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              submit();
            }
          }}
          onPaste={(e) => {
            const images = Array.from(e.clipboardData?.items ?? []).filter((i) => i.kind === "file" && i.type.startsWith("image/")).map((i) => i.getAsFile()).filter((f): f is File => !!f);
            if (!images.length) return;
            e.preventDefault();
            void pasteImages(images);
          }}
          className="w-full resize-none bg-transparent px-2 py-1 outline-none"
          style={{ maxHeight: TEXTBOX_MAX_HEIGHT }}
        />
        <div className="flex items-center gap-2">
          <button type="button" aria-label={t.attach} onClick={() => void attach()} className="rounded p-1.5 hover:bg-accent"><Paperclip className="size-4" /></button>
          <ToolsPopover />
          {!compact && (
            <span title={t.contextGauge(GROUPING.format(used), GROUPING.format(max))} className="flex items-center gap-1 text-xs text-muted-foreground" data-context-gauge>
              <Gauge className="size-4" />{Math.round((used / max) * 100)}%
            </span>
          )}
          <div className="ml-auto flex items-center gap-2">
            {!compact && <StyleSelector />}
            {current !== null && generating ? (
              <button type="button" aria-label={t.stop} onClick={() => void invoke("cancel_chat", { threadId: current }).catch(() => undefined)} className="rounded-full bg-foreground p-2 text-background">
                <Square className="size-3.5" />
              </button>
            ) : (
              <button type="button" aria-label={t.send} disabled={hasStreamingParts || !draft.trim()} onClick={submit} className="rounded-full bg-primary p-2 text-primary-foreground disabled:opacity-40">
                <ArrowUp className="size-3.5" />
              </button>
            )}
          </div>
        </div>
        {dropping && (
          <div className={cn("absolute inset-0 flex flex-col items-center justify-center rounded-2xl border-2 border-dashed border-primary bg-background/90")} data-drop-overlay>
            <div className="font-medium">{t.dropTitle}</div>
            <div className="text-xs text-muted-foreground">{t.dropHint}</div>
          </div>
        )}
      </div>
      {!compact && <div className="text-center text-xs text-muted-foreground">{t.disclaimer}</div>}
    </div>
  );
}
