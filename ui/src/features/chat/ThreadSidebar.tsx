// The history sidebar: search, the "Conversaciones" and "Programador" sections, rename and delete.
import { memo, useEffect, useRef, useState } from "react";
import { ContextMenu } from "radix-ui";
import { ChevronDown, PanelLeftClose, Plus, Trash2 } from "lucide-react";
import { AlertDialog, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { readStorage, writeStorage } from "@/lib/storage";
import { useListWindow } from "@/lib/listWindow";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { useChatStore } from "./chatStore";
import type { ChatThread } from "./types";

const itemClass = "flex cursor-default select-none items-center rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent";

// The list is read again after every turn, as new objects: an entry is drawn again only when what it shows changed.
const ThreadEntry = memo(function ThreadEntry({ thread, active, onDelete }: { thread: ChatThread; active: boolean; onDelete: (t: ChatThread) => void }) {
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(thread.title);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) input.current?.select();
  }, [editing]);
  const commit = () => {
    setEditing(false);
    const next = title.trim();
    if (next && next !== thread.title) void useChatStore.getState().renameThread(thread.id, next).catch(() => setTitle(thread.title));
    else setTitle(thread.title);
  };
  if (editing)
    return (
      <input ref={input} value={title} onChange={(e) => setTitle(e.target.value)} onBlur={commit} autoFocus
        onKeyDown={(e) => { if (e.key === "Enter") commit(); if (e.key === "Escape") { setTitle(thread.title); setEditing(false); } }}
        className="h-8 w-full rounded-md border bg-background px-2 text-sm" />
    );
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <div className={cn("group flex h-8 items-center rounded-md px-2 text-sm hover:bg-accent", active && "bg-accent font-medium")} data-thread-id={thread.id} aria-current={active ? "true" : undefined}>
          {/* One Tab stop per thread: Supr on the thread deletes it, as its menu and the pointer's trash button do. */}
          <button type="button" className="min-w-0 flex-1 truncate text-left" aria-keyshortcuts="Delete" onClick={() => void useChatStore.getState().loadThread(thread.id)}
            onKeyDown={(e) => { if (e.key === "Delete") { e.preventDefault(); onDelete(thread); } }}>{thread.title}</button>
          <button type="button" tabIndex={-1} aria-label={texts.chat.sidebar.deleteThread} onClick={() => onDelete(thread)} className="opacity-0 group-hover:opacity-100"><Trash2 className="size-3.5" /></button>
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 min-w-36 rounded-md border bg-popover p-1 shadow-md">
          <ContextMenu.Item className={itemClass} onSelect={() => setEditing(true)}>{texts.chat.sidebar.rename}</ContextMenu.Item>
          <ContextMenu.Item className={itemClass} onSelect={() => onDelete(thread)}>{texts.chat.sidebar.delete}</ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}, (a, b) => a.active === b.active && a.onDelete === b.onDelete && a.thread.id === b.thread.id && a.thread.title === b.thread.title);

function Section({ id, title, threads, empty, current, onDelete }: { id: string; title: string; threads: ChatThread[]; empty: string; current: number | null; onDelete: (t: ChatThread) => void }) {
  const key = `sidebar-${id}-open`;
  const [open, setOpen] = useState(readStorage(key) !== "false");
  const toggle = () => {
    writeStorage(key, String(!open));
    setOpen(!open);
  };
  return (
    <section className="flex flex-col gap-0.5">
      <button type="button" aria-expanded={open} onClick={toggle} className="flex items-center gap-1 px-2 py-1 text-xs font-medium text-muted-foreground">
        <ChevronDown className={cn("size-3.5", !open && "-rotate-90")} />{title} ({threads.length})
      </button>
      {open && (threads.length ? <ThreadRows threads={threads} current={current} onDelete={onDelete} />
        : <div className="px-2 py-1 text-xs text-muted-foreground">{empty}</div>)}
    </section>
  );
}

/** Expected distance between two entries (h-8 and the list's gap) until the drawn ones are measured. */
const ENTRY_PITCH_PX = 34;

/** Only the entries near the view are drawn: a history of thousands of conversations stays light. */
function ThreadRows({ threads, current, onDelete }: { threads: ChatThread[]; current: number | null; onDelete: (t: ChatThread) => void }) {
  const list = useRef<HTMLDivElement>(null);
  const { start, end, pitch } = useListWindow(list, threads.length, ENTRY_PITCH_PX);
  return (
    <div ref={list} className="flex flex-col gap-0.5" style={{ paddingTop: start * pitch, paddingBottom: (threads.length - end) * pitch }}>
      {threads.slice(start, end).map((t) => <ThreadEntry key={t.id} thread={t} active={t.id === current} onDelete={onDelete} />)}
    </div>
  );
}

export function ThreadSidebar({ onHide }: { onHide: () => void }) {
  const threads = useChatStore((s) => s.threads);
  const current = useChatStore((s) => s.currentThread);
  const [search, setSearch] = useState("");
  const [deleting, setDeleting] = useState<ChatThread | null>(null);
  useEffect(() => {
    void useChatStore.getState().loadThreads();
  }, []);
  const needle = search.toLowerCase();
  const shown = threads.filter((t) => t.title.toLowerCase().includes(needle));
  const t = texts.chat.sidebar;
  return (
    <aside aria-label={t.conversations} className="flex h-full shrink-0 flex-col gap-2 border-r p-2" style={{ width: "calc(var(--sidebar-width, 16rem) + 30px)" }}>
      <div className="flex items-center gap-1">
        <button type="button" onClick={() => useChatStore.getState().createNewChat()} className="flex flex-1 items-center gap-1 rounded-md border px-2 py-1.5 text-sm hover:bg-accent"><Plus className="size-4" />{t.newChat}</button>
        <button type="button" aria-label={t.hide} onClick={onHide} className="rounded p-1.5 hover:bg-accent"><PanelLeftClose className="size-4" /></button>
      </div>
      <input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t.search} className="h-8 rounded-md border bg-background px-2 text-sm" />
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto" data-list-scroller>
        <Section id="conversaciones" title={t.conversations} threads={shown.filter((x) => x.source !== "scheduler")} empty={search ? t.noResults : t.noConversations} current={current} onDelete={setDeleting} />
        <Section id="programador" title={t.scheduler} threads={shown.filter((x) => x.source === "scheduler")} empty={search ? t.noResults : t.noSchedules} current={current} onDelete={setDeleting} />
      </div>
      <AlertDialog open={!!deleting} onOpenChange={(o) => !o && setDeleting(null)}>
        <AlertDialogContent>
          <AlertDialogTitle>{t.deleteThread}</AlertDialogTitle>
          <AlertDialogDescription>{t.deleteBody}</AlertDialogDescription>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel className="rounded-md border px-3 py-1 text-sm">{t.cancel}</AlertDialogCancel>
            <button type="button" onClick={() => { const d = deleting; setDeleting(null); if (d) void useChatStore.getState().deleteThread(d.id).catch(() => undefined); }} className="rounded-md bg-destructive px-3 py-1 text-sm text-white">{t.delete}</button>
          </div>
        </AlertDialogContent>
      </AlertDialog>
    </aside>
  );
}
