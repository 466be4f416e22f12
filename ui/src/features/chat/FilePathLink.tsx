// FilePathLink: a file path in an answer shown as its file name; a click opens it, a right-click offers more.
import { memo } from "react";
import { toast } from "sonner";
import { ContextMenu } from "radix-ui";
import { errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { fileNameOf } from "./markdownText";
import { openPath } from "./openActions";

const MODULE = "file-path-link";
const itemClass = "flex cursor-default select-none items-center rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent";

async function open(path: string) {
  try {
    await openPath(path);
  } catch (error) {
    logger.error(MODULE, `Failed to open: ${errorText(error)}`);
    toast.error(texts.chat.files.openFailed, { description: shownError(error) });
  }
}

export const FilePathLink = memo(function FilePathLink({ path }: { path: string }) {
  const oneDrive = path.startsWith("OneDrive:");
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <button type="button" title={path} data-file-path={path} onClick={() => void open(path)}
          className="inline cursor-pointer rounded bg-muted px-1 font-mono text-[0.9em] text-link underline-offset-2 hover:underline">
          {fileNameOf(path)}
        </button>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <ContextMenu.Item className={itemClass} onSelect={() => void open(path)}>
            {oneDrive ? texts.chat.files.openOneDrive : texts.chat.files.openFile}
          </ContextMenu.Item>
          {!oneDrive && (
            <ContextMenu.Item className={itemClass}
              onSelect={() => invoke("reveal_file_in_system", { path }).catch((e) => logger.error(MODULE, `Failed to reveal: ${errorText(e)}`))}>
              {texts.chat.files.reveal}
            </ContextMenu.Item>
          )}
          <ContextMenu.Item className={itemClass}
            onSelect={() => void navigator.clipboard?.writeText(path).then(() => toast.success(texts.chat.files.pathCopied))}>
            {texts.chat.files.copyPath}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
});
