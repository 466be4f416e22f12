// The actions on one indexed file: open it, show it in the file explorer, pin it as chat context, regenerate its
// embeddings and remove it from the index (after confirmation). Shared by the cards' menus and the details dialog.
import { toast } from "sonner";
import { DropdownMenu } from "radix-ui";
import { Button } from "@/components/ui/button";
import { AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { deleteFileText, regenerated, texts } from "@/texts";
import { useFilesStore } from "./filesStore";
import type { IndexedFile } from "./fileModel";

const t = texts.files;

export interface RegenerateResult {
  success: boolean;
  chunks_generated?: number;
  message?: string;
}

/** `regenerate_file_embeddings`, with an answer whose `success` is false turned into a failure with its message. */
export async function regenerateFileEmbeddings(path: string): Promise<RegenerateResult> {
  const result = await invoke<RegenerateResult>("regenerate_file_embeddings", { filePath: path });
  if (!result?.success) throw new Error(result?.message || t.regenerateFailed);
  return result;
}

export function useFileActions(file: IndexedFile) {
  return {
    openFile: () =>
      invoke("open_file_in_system", { path: file.path }).catch((e) => void toast.error(t.openFailed, { description: shownError(e) })),
    revealInSystem: () =>
      invoke("reveal_file_in_system", { path: file.path }).catch((e) => void toast.error(t.revealFailed, { description: shownError(e) })),
    regenerateEmbeddings: () => {
      const run = regenerateFileEmbeddings(file.path);
      toast.promise(run, {
        loading: t.regenerating,
        success: (r) => regenerated(r.chunks_generated ?? 0),
        error: (e) => shownError(e) || t.regenerateFailed,
      });
      return run.catch(() => undefined);
    },
  };
}

/** Pins the file as context for the next chat turn; answers whether it is already pinned. */
export function useFileContext(file: IndexedFile) {
  const id = String(file.id);
  const inContext = usePinnedContextStore((s) => s.pinnedItems.some((i) => i.id === id && i.type === "file"));
  const add = () => usePinnedContextStore.getState().addItem({ id, type: "file", title: file.name, preview: file.folder || file.path, path: file.path });
  return { inContext, add };
}

const itemClass = "flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent data-[disabled]:opacity-50";

/** The entries of a card's context menu and "more" menu. */
export function FileActionsMenu({ file, onDetails, onDelete, onCloseAutoFocus }: { file: IndexedFile; onDetails(): void; onDelete(): void; onCloseAutoFocus?(e: Event): void }) {
  const actions = useFileActions(file);
  const context = useFileContext(file);
  const M = DropdownMenu;
  const stop = (e: React.MouseEvent) => e.stopPropagation();
  return (
    <M.Portal>
      <M.Content align="start" sideOffset={2} collisionPadding={8} className="z-50 min-w-44 rounded-md border bg-popover p-1 text-popover-foreground shadow-md" onClick={stop} onCloseAutoFocus={onCloseAutoFocus}>
        <M.Item className={itemClass} onSelect={() => void actions.openFile()}>{t.openFile}</M.Item>
        <M.Item className={itemClass} onSelect={() => void actions.revealInSystem()}>{t.showFolder}</M.Item>
        <M.Item className={itemClass} disabled={context.inContext} onSelect={context.add}>{context.inContext ? t.inContext : t.addToContext}</M.Item>
        <M.Separator className="-mx-1 my-1 h-px bg-border" />
        <M.Item className={itemClass} onSelect={onDetails}>{t.viewDetails}</M.Item>
        <M.Separator className="-mx-1 my-1 h-px bg-border" />
        <M.Item className={itemClass} onSelect={() => void actions.regenerateEmbeddings()}>{t.regenerate}</M.Item>
        <M.Item className={cn(itemClass, "text-destructive")} onSelect={onDelete}>{t.delete}</M.Item>
      </M.Content>
    </M.Portal>
  );
}

export function DeleteFromIndexDialog({ file, open, onOpenChange, onDeleted }: { file: IndexedFile; open: boolean; onOpenChange(open: boolean): void; onDeleted?(): void }) {
  const confirm = () => {
    onOpenChange(false);
    const run = (async () => {
      await invoke("delete_file", { filePath: file.path });
      await useFilesStore.getState().refresh();
      onDeleted?.();
    })();
    toast.promise(run, { loading: t.deleting, success: t.deleted, error: t.deleteFailed });
    run.catch((error) => console.error("Failed to delete file:", error));
  };
  return (
    <AlertDialog open={open} onOpenChange={onOpenChange}>
      <AlertDialogContent onClick={(e) => e.stopPropagation()}>
        <AlertDialogTitle>{t.deleteTitle}</AlertDialogTitle>
        <AlertDialogDescription>{deleteFileText(file.name)}</AlertDialogDescription>
        <p className="text-sm text-muted-foreground">{t.deleteNote}</p>
        <div className="flex justify-end gap-2">
          <AlertDialogCancel asChild><Button variant="outline">{t.cancel}</Button></AlertDialogCancel>
          <AlertDialogAction asChild><Button variant="destructive" onClick={confirm}>{t.deleteConfirm}</Button></AlertDialogAction>
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
}
