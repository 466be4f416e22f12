// FileCard: one file as a small card (recent strip), a large square card (grid) or a list row, with its category
// icon, the embedding-state dot, a context menu and a "more" menu. Clicking it opens the details dialog. The menu
// and the dialogs are owned by the screen (one of each, not one per card, so that scrolling through thousands of
// cards mounts no menus) and opened through `useFileDialogs`.
import { memo } from "react";
import { create } from "zustand";
import { DropdownMenu, Tooltip as TooltipPrimitive } from "radix-ui";
import { FileArchive, FileAudio, FileCode, FileImage, FileQuestion, FileSpreadsheet, FileText, FileVideo, Database, MoreHorizontal, Presentation } from "lucide-react";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { FileActionsMenu } from "./fileActions";
import { categoryOfExtension, fileIndexStatus, formatFileDate, formatFileSize, type CategoryKey, type IndexedFile } from "./fileModel";

const t = texts.files;

export interface MenuRequest {
  file: IndexedFile;
  x: number;
  y: number;
  /** The element to give focus back to when the menu closes. */
  returnFocus: HTMLElement | null;
}

interface FileDialogsState {
  details: IndexedFile | null;
  deleting: IndexedFile | null;
  menu: MenuRequest | null;
  openMenu(menu: MenuRequest): void;
  closeMenu(): void;
  openDetails(file: IndexedFile): void;
  openDelete(file: IndexedFile): void;
  closeDetails(): void;
  closeDelete(): void;
}
export const useFileDialogs = create<FileDialogsState>()((set) => ({
  details: null,
  deleting: null,
  menu: null,
  openMenu: (menu) => set({ menu }),
  closeMenu: () => set({ menu: null }),
  openDetails: (details) => set({ details }),
  openDelete: (deleting) => set({ deleting }),
  closeDetails: () => set({ details: null }),
  closeDelete: () => set({ deleting: null }),
}));

const ICONS: Record<CategoryKey, typeof FileText> = {
  documents: FileText, code: FileCode, images: FileImage, videos: FileVideo, audio: FileAudio,
  spreadsheets: FileSpreadsheet, presentations: Presentation, archives: FileArchive, data: Database, other: FileQuestion,
};

export function CategoryIcon({ ext, className }: { ext?: string | null; className?: string }) {
  const category = categoryOfExtension(ext);
  const Icon = ICONS[category.key];
  return <Icon aria-hidden className={cn(category.color, className)} />;
}

const DOT: Record<string, string> = { error: "bg-red-500", unsupported: "bg-gray-400", pending: "bg-yellow-400" };

function StateDot({ file }: { file: IndexedFile }) {
  const status = fileIndexStatus(file);
  const state = status.state;
  if (state === "generated") return null;
  const tip = (
    <>
      <div className="font-medium">{status.heading}</div>
      {status.reason && <div className="max-w-64 break-words opacity-80">{status.reason}</div>}
    </>
  );
  return (
    <TooltipPrimitive.Root delayDuration={400}>
      <TooltipPrimitive.Trigger asChild>
        <span data-state-dot={state} className={cn("absolute -right-0.5 -top-0.5 size-2.5 rounded-full ring-2 ring-background", DOT[state])} />
      </TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content side="top" sideOffset={6} className="z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background">{tip}</TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}

export type CardSize = "sm" | "lg" | "list";

export const FileCard = memo(function FileCard({ file, size, className }: { file: IndexedFile; size: CardSize; className?: string }) {
  const dialogs = useFileDialogs.getState();
  const icon = (cls: string) => (
    <span className="relative inline-flex shrink-0">
      <CategoryIcon ext={file.ext} className={cls} />
      <StateDot file={file} />
    </span>
  );
  const more = (
    <button
      type="button"
      aria-label={t.more}
      aria-haspopup="menu"
      onClick={(e) => {
        e.stopPropagation();
        const r = e.currentTarget.getBoundingClientRect();
        dialogs.openMenu({ file, x: r.right, y: r.bottom, returnFocus: e.currentTarget });
      }}
      onKeyDown={(e) => e.stopPropagation()}
      className={cn(
        "inline-flex size-7 items-center justify-center rounded-md outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring",
        size !== "sm" && "opacity-0 group-hover:opacity-100 focus-visible:opacity-100",
        size === "lg" && "absolute right-1 top-1",
      )}
    >
      <MoreHorizontal className="size-4" />
    </button>
  );
  const open = () => dialogs.openDetails(file);
  const common = {
    role: "button" as const,
    tabIndex: 0,
    "data-file-path": file.path,
    onClick: open,
    onContextMenu: (e: React.MouseEvent<HTMLElement>) => {
      e.preventDefault();
      dialogs.openMenu({ file, x: e.clientX, y: e.clientY, returnFocus: e.currentTarget });
    },
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
        e.preventDefault();
        open();
      }
    },
  };

  let body: React.ReactNode;
  if (size === "list") {
    body = (
      <div {...common} className={cn("group flex h-12 w-full cursor-pointer items-center gap-3 px-3 outline-none hover:bg-accent/60 focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring", className)}>
        {icon("size-5")}
        <span className="min-w-0 flex-1 truncate text-sm" title={file.name}>{file.name}</span>
        <span className="hidden w-24 shrink-0 text-right text-xs text-muted-foreground md:block">{formatFileSize(file.size_bytes)}</span>
        <span className="hidden w-28 shrink-0 text-right text-xs text-muted-foreground md:block">{formatFileDate(file.modified_at)}</span>
        {more}
      </div>
    );
  } else if (size === "lg") {
    body = (
      <div {...common} className={cn("group relative flex size-44 cursor-pointer flex-col items-center justify-center gap-3 rounded-lg border p-3 outline-none hover:bg-accent/60 focus-visible:ring-2 focus-visible:ring-ring", className)}>
        {icon("size-12")}
        <span className="w-full truncate text-center text-sm" title={file.name}>{file.name}</span>
        <span className="text-xs text-muted-foreground">{formatFileSize(file.size_bytes)}</span>
        {more}
      </div>
    );
  } else {
    body = (
      <div {...common} className={cn("group flex h-20 w-72 shrink-0 cursor-pointer items-center gap-3 rounded-lg border px-3 outline-none hover:bg-accent/60 focus-visible:ring-2 focus-visible:ring-ring", className)}>
        {icon("size-8")}
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm" title={file.name}>{file.name}</div>
          <div className="text-xs text-muted-foreground">{formatFileSize(file.size_bytes)}</div>
        </div>
        {more}
      </div>
    );
  }
  return body;
});

/** The one actions menu of the screen, opened at the pointer (right click) or under a card's "more" button. */
export function FileMenuHost() {
  const menu = useFileDialogs((s) => s.menu);
  const dialogs = useFileDialogs.getState();
  return (
    <DropdownMenu.Root open={menu !== null} onOpenChange={(open) => !open && dialogs.closeMenu()} modal={false}>
      <DropdownMenu.Trigger asChild>
        <span aria-hidden style={{ position: "fixed", left: menu?.x ?? 0, top: menu?.y ?? 0, width: 0, height: 0 }} />
      </DropdownMenu.Trigger>
      {menu && (
        <FileActionsMenu
          key={`${menu.file.path}:${menu.x}:${menu.y}`}
          file={menu.file}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            menu.returnFocus?.focus();
          }}
          onDetails={() => dialogs.openDetails(menu.file)}
          onDelete={() => dialogs.openDelete(menu.file)}
        />
      )}
    </DropdownMenu.Root>
  );
}
