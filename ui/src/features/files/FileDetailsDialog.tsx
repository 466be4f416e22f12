// FileDetailsDialog "Detalles": a file's head (icon, name, kind and size, open button), the tabs "Vista previa",
// "Contenido" and "Info", and its actions. Serves local files and, with fewer actions, OneDrive items.
import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Tabs } from "radix-ui";
import { ExternalLink, Loader2, Pin, Trash2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { documentWords } from "@/lib/extractedText";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { Tooltip } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { fileKind, oneDriveKind, texts } from "@/texts";
import { CategoryIcon } from "./FileCard";
import { DeleteFromIndexDialog, regenerateFileEmbeddings, useFileContext } from "./fileActions";
import { extensionOfName, fileIndexStatus, formatFileSize, previewKindOf, type EmbeddingState, type FileIndexStatus, type IndexedFile, type StatusFields } from "./fileModel";
import { FilePreview, OneDriveThumbnail } from "./previews";
import { cutText } from "./previews/Previews";
import { usePreviewData } from "./previews/usePreviewData";
import { formatSpanishDate } from "@/lib/dates";

const t = texts.files;

export interface OneDriveItem {
  remote_id: string;
  name: string;
  remote_path?: string | null;
  size_bytes?: number | null;
  mime_type?: string | null;
  web_url?: string | null;
  modified_at?: string | null;
  text_excerpt?: string | null;
  has_embeddings?: boolean;
}

// What the dialog shows of the file's embeddings: its stored fields, and what a regeneration made of them since.
type ShownStatus = Pick<IndexedFile, StatusFields>;

export type FileDetail = { source: "local"; file: IndexedFile } | { source: "onedrive"; file: OneDriveItem };

const ONEDRIVE_IMAGES = ["png", "jpg", "jpeg", "gif", "svg", "webp", "bmp", "tiff"];
export const isOneDriveImage = (item: OneDriveItem): boolean =>
  (item.mime_type ?? "").startsWith("image/") || ONEDRIVE_IMAGES.includes((extensionOfName(item.name) ?? "").toLowerCase());

/** A path longer than 50 characters as its first two segments, "/.../" and its last segment. */
export function shortenPath(path: string): string {
  if (path.length <= 50) return path;
  const parts = path.split("/");
  if (parts.length <= 3) return path;
  return `${parts.slice(0, 2).join("/")}/.../${parts[parts.length - 1]}`;
}

/** A file's indexed text as the "Contenido" tab shows it: the document's words, without the extractor's frame. */
export const cleanExcerpt = (excerpt: string, source: { name: string; remotePath?: string | null }): string => documentWords(excerpt, source);

const CONTENT_BOX = "max-h-64 select-text overflow-y-auto whitespace-pre-wrap break-words rounded-md border bg-muted/20 p-3 text-xs";

/**
 * A CSV file on this computer is shown as the file itself: its indexed text is the extractor's table built from it,
 * not its lines. While the file is read (or where it cannot be) the indexed words stand in.
 */
function FileText({ path, fallback }: { path: string; fallback: React.ReactNode }) {
  const state = usePreviewData<string>("read_file_content", { filePath: path });
  if (state.status !== "ready" || !state.data) return <>{fallback}</>;
  return <div className={cn(CONTENT_BOX, "font-mono")} data-file-text>{cutText(state.data)}</div>;
}

const stripDriveRoot = (p?: string | null) => (p ?? "").replace(/^\/drive\/root:/, "");

const localDate = (seconds?: number | null) =>
  seconds === null || seconds === undefined ? t.notAvailable : formatSpanishDate(new Date(seconds * 1000), { dateStyle: "long", timeStyle: "short" });

function isoDate(iso?: string | null): string {
  if (!iso) return t.notAvailable;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return formatSpanishDate(d, { day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

const STATE_COLOUR: Record<EmbeddingState, string> = {
  generated: "text-green-600",
  error: "text-red-600",
  pending: "text-amber-600",
  unsupported: "text-muted-foreground",
};

function InfoRow({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-4 border-b py-2 text-sm last:border-b-0">
      <span className="shrink-0 text-muted-foreground">{label}</span>
      <div className="min-w-0 text-right">{children}</div>
    </div>
  );
}

function LocalFoot({ file, state, setState, onDelete }: { file: IndexedFile; state: FileIndexStatus; setState(s: ShownStatus): void; onDelete(): void }) {
  const [running, setRunning] = useState(false);
  const context = useFileContext(file);
  const label = state.state === "generated" ? t.regenerate : state.state === "error" ? t.retryEmbeddings : t.generateEmbeddings;
  const regenerate = async () => {
    setRunning(true);
    try {
      const result = await regenerateFileEmbeddings(file.path);
      // A file read again without text to embed has no embeddings now either.
      if ((result.chunks_generated ?? 0) > 0) setState({ ...file, has_embeddings: true, needs_embedding: false, embedding_error: null });
    } catch (error) {
      console.error("Error regenerating embeddings:", error);
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="flex items-center gap-2">
      <Button variant="outline" size="sm" onClick={() => void regenerate()} disabled={running}>
        {running && <Loader2 className="size-4 animate-spin" />}
        {label}
      </Button>
      <div className="flex-1" />
      <Tooltip content={context.inContext ? t.inContext : t.addToContext} side="top">
        <Button variant="outline" size="icon" aria-label={context.inContext ? t.inContext : t.addToContext} disabled={context.inContext} onClick={context.add}>
          <Pin className="size-4" />
        </Button>
      </Tooltip>
      <Button variant="destructive" size="icon" aria-label={t.delete} onClick={onDelete}>
        <Trash2 className="size-4" />
      </Button>
    </div>
  );
}

function OneDriveFoot({ item }: { item: OneDriveItem }) {
  const id = item.remote_id;
  const inContext = usePinnedContextStore((s) => s.pinnedItems.some((i) => i.id === id && i.type === "onedrive"));
  return (
    <div className="flex items-center gap-2">
      {item.web_url && (
        <Button variant="outline" size="sm" onClick={() => void invoke("open_url_in_browser", { url: item.web_url }).catch((e) => toast.error(t.openFailed, { description: shownError(e) }))}>
          {t.openInOneDrive}
        </Button>
      )}
      <div className="flex-1" />
      <Button
        variant="outline" size="sm" disabled={inContext}
        onClick={() => usePinnedContextStore.getState().addItem({ id, type: "onedrive", title: item.name, preview: stripDriveRoot(item.remote_path) || t.oneDrive })}
      >
        {inContext ? t.inContext : t.addToContext}
      </Button>
    </div>
  );
}

export function FileDetailsDialog({ detail, open, onOpenChange }: { detail: FileDetail | null; open: boolean; onOpenChange(open: boolean): void }) {
  const [deleting, setDeleting] = useState(false);
  const local = detail?.source === "local" ? detail.file : null;
  const [shown, setShown] = useState<ShownStatus>({ has_embeddings: false });
  useEffect(() => {
    if (!detail) return;
    if (detail.source === "local") setShown(detail.file);
    else setShown({ has_embeddings: detail.file.has_embeddings });
  }, [detail]);
  if (!detail) return null;

  const name = detail.file.name;
  const ext = detail.source === "local" ? detail.file.ext ?? extensionOfName(name) : extensionOfName(name);
  const extLabel = ext ? ext.toUpperCase() : t.unknownExt;
  const size = detail.file.size_bytes;
  const kindLine = (detail.source === "local" ? fileKind(extLabel) : oneDriveKind(extLabel)) + (size !== null && size !== undefined ? ` · ${formatFileSize(size)}` : "");
  const previewKind = local ? previewKindOf(ext) : "none";
  const hasPreview = local ? previewKind !== "none" : isOneDriveImage(detail.file as OneDriveItem);
  const excerpt = detail.file.text_excerpt
    ? cleanExcerpt(detail.file.text_excerpt, { name, remotePath: detail.source === "onedrive" ? detail.file.remote_path : null })
    : "";
  const ownText = local && (ext ?? "").toLowerCase() === "csv";
  const firstTab = hasPreview ? "preview" : detail.file.text_excerpt ? "content" : "info";
  const status = fileIndexStatus(shown);
  const stateColour = STATE_COLOUR[status.state];

  const openIt = () => {
    const run =
      detail.source === "local"
        ? invoke("open_file_in_system", { path: detail.file.path })
        : invoke("open_url_in_browser", { url: detail.file.web_url });
    run.catch((e) => toast.error(t.openFailed, { description: shownError(e) }));
  };
  const tabClass = "rounded-md px-3 py-1 text-sm outline-none data-[state=active]:bg-background data-[state=active]:shadow focus-visible:ring-2 focus-visible:ring-ring";

  return (
    <>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent className="flex max-h-[90vh] w-[36rem] max-w-[calc(100vw-2rem)] flex-col gap-3" aria-describedby={undefined}>
          <DialogTitle className="text-sm font-medium text-muted-foreground">{t.details}</DialogTitle>
          <div className="flex items-center gap-3 pr-6">
            {detail.source === "local" ? <CategoryIcon ext={ext} className="size-10" /> : <CategoryIcon ext={ext} className="size-10" />}
            <div className="min-w-0 flex-1">
              <div className="truncate font-semibold" title={name}>{name}</div>
              <DialogDescription className="text-xs">{kindLine}</DialogDescription>
            </div>
            <Button variant="ghost" size="icon" aria-label={t.open} onClick={openIt}><ExternalLink className="size-4" /></Button>
          </div>
          <Tabs.Root key={`${detail.source}:${name}:${firstTab}`} defaultValue={firstTab} className="flex min-h-0 flex-1 flex-col gap-3">
            <Tabs.List className="inline-flex w-fit gap-1 rounded-lg bg-muted p-1">
              <Tabs.Trigger value="preview" className={tabClass}>{t.tabPreview}</Tabs.Trigger>
              <Tabs.Trigger value="content" className={tabClass}>{t.tabContent}</Tabs.Trigger>
              <Tabs.Trigger value="info" className={tabClass}>{t.tabInfo}</Tabs.Trigger>
            </Tabs.List>
            <Tabs.Content value="preview" className="min-h-48 outline-none">
              {open && (local && previewKind !== "none" ? (
                <FilePreview kind={previewKind} path={local.path} alt={name} />
              ) : detail.source === "onedrive" && hasPreview ? (
                <OneDriveThumbnail itemId={detail.file.remote_id} alt={name} />
              ) : (
                <p className="py-8 text-center text-sm text-muted-foreground">{t.noPreview}</p>
              ))}
            </Tabs.Content>
            <Tabs.Content value="content" className="min-h-0 overflow-y-auto outline-none">
              {(() => {
                const words = excerpt ? (
                  <div className={CONTENT_BOX}>{excerpt}</div>
                ) : (
                  <p className="py-8 text-center text-sm text-muted-foreground">{status.state === "error" ? t.notExtracted : status.state === "unsupported" ? status.reason ?? status.heading : t.notProcessed}</p>
                );
                return open && ownText && local ? <FileText path={local.path} fallback={words} /> : words;
              })()}
            </Tabs.Content>
            <Tabs.Content value="info" className="outline-none">
              <InfoRow label={t.size}>{formatFileSize(size)}</InfoRow>
              {detail.source === "local" ? (
                <>
                  <InfoRow label={t.created}>{localDate(detail.file.created_at)}</InfoRow>
                  <InfoRow label={t.modified}>{localDate(detail.file.modified_at)}</InfoRow>
                  <InfoRow label={t.location}>
                    <button
                      type="button" title={detail.file.path}
                      className="break-all text-left font-mono text-xs text-link underline-offset-2 outline-none hover:underline focus-visible:ring-2 focus-visible:ring-ring"
                      onClick={() => void invoke("reveal_file_in_system", { path: detail.file.path }).catch((e) => toast.error(t.revealFailed, { description: shownError(e) }))}
                    >
                      {shortenPath(detail.file.path)}
                    </button>
                  </InfoRow>
                </>
              ) : (
                <>
                  <InfoRow label={t.modified}>{isoDate(detail.file.modified_at)}</InfoRow>
                  <InfoRow label={t.location}><span className="break-all font-mono text-xs">{stripDriveRoot(detail.file.remote_path)}</span></InfoRow>
                  <InfoRow label={t.type}>{detail.file.mime_type ?? "-"}</InfoRow>
                </>
              )}
              <InfoRow label={t.embeddings}>
                <span className={cn("font-medium", stateColour)} data-embedding-state={status.state}>{status.label}</span>
                {status.state === "error" && status.reason && <div className="mt-1 break-words text-xs text-red-600">{status.reason}</div>}
                {status.state === "unsupported" && status.reason && <div className="mt-1 break-words text-xs text-muted-foreground">{status.reason}</div>}
              </InfoRow>
            </Tabs.Content>
          </Tabs.Root>
          {local ? <LocalFoot file={local} state={status} setState={setShown} onDelete={() => setDeleting(true)} /> : <OneDriveFoot item={detail.file as OneDriveItem} />}
        </DialogContent>
      </Dialog>
      {local && (
        <DeleteFromIndexDialog file={local} open={deleting} onOpenChange={setDeleting} onDeleted={() => onOpenChange(false)} />
      )}
    </>
  );
}
