// Small pieces the Teams and OneNote views draw in several places: state blocks, avatars, the indexing mark, and the
// sidebar's filter box, rows, expand buttons and collapsible sections whose open state survives a restart.
import { useState } from "react";
import { ChevronDown, ChevronRight, Circle, Clock, Inbox, Loader2, MessageSquareOff, Search } from "lucide-react";
import { Tooltip } from "@/components/ui/menu";
import { readStorage, writeStorage } from "@/lib/storage";
import { cn } from "@/lib/utils";
import { initialsOf, ragStateOf, ragTooltip } from "./teamsModel";
import { useUserPhoto } from "./useUserPhoto";

export function StateBlock({ icon: Icon = Inbox, title, description, tone, compact }: {
  icon?: React.ComponentType<{ className?: string }>; title: string; description?: string; tone?: "error"; compact?: boolean;
}) {
  return (
    <div role={tone === "error" ? "alert" : undefined} className={cn("flex flex-col items-center justify-center gap-1 text-center", compact ? "px-3 py-4" : "flex-1 gap-2 p-6")}>
      <Icon className={cn(compact ? "size-6" : "size-10", tone === "error" ? "text-destructive" : "text-muted-foreground")} />
      <p className={cn("font-medium", compact && "text-sm")}>{title}</p>
      {description && <p className={cn("text-muted-foreground", compact ? "text-xs" : "text-sm")}>{description}</p>}
    </div>
  );
}

export function Placeholders({ count, height = "h-10" }: { count: number; height?: string }) {
  return (
    <div aria-hidden className="flex flex-col gap-2 px-2 py-1">
      {Array.from({ length: count }, (_, i) => <div key={i} className={cn("animate-pulse rounded-md bg-muted", height)} />)}
    </div>
  );
}

/** A round avatar with the initials of `name`, or the user's photo once it is known. */
export function PersonAvatar({ name, userId, className }: { name: string; userId?: string | null; className?: string }) {
  const photo = useUserPhoto(userId);
  return photo ? (
    <img src={photo} alt="" className={cn("size-8 shrink-0 rounded-full object-cover", className)} />
  ) : (
    <span aria-hidden className={cn("flex size-8 shrink-0 items-center justify-center rounded-full bg-muted text-xs font-semibold", className)}>
      {initialsOf(name)}
    </span>
  );
}

type Counted = Parameters<typeof ragStateOf>[0];

export function RagMark({ item, kind, className }: { item: Counted; kind: "chat" | "channel"; className?: string }) {
  const state = ragStateOf(item);
  const tip = ragTooltip(item, kind);
  const mark =
    state === "empty" ? <MessageSquareOff className="size-3.5 text-muted-foreground" />
    : state === "indexed" ? <span className="block size-2 rounded-full bg-green-500" />
    : state === "pending" ? <Clock className="size-3.5 text-amber-500" />
    : <Circle className="size-3 text-muted-foreground" />;
  return (
    <Tooltip side="right" content={tip}>
      <span data-rag={state} aria-label={tip} role="img" className={cn("flex size-4 shrink-0 items-center justify-center", className)}>{mark}</span>
    </Tooltip>
  );
}

/** A sidebar section that opens and closes from its header; its state is kept under `storageKey`. */
export function CollapsibleSection({ storageKey, title, count, busy, children }: {
  storageKey: string; title: string; count: React.ReactNode; busy?: boolean; children: React.ReactNode;
}) {
  const [open, setOpen] = useState(() => readStorage(storageKey) !== "false");
  const toggle = () => {
    writeStorage(storageKey, String(!open));
    setOpen(!open);
  };
  return (
    <section aria-label={title} className="flex flex-col">
      <button type="button" aria-expanded={open} onClick={toggle}
        className="flex items-center gap-1 px-2 py-1.5 text-xs font-semibold uppercase text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring">
        {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
        <span>{title}</span>
        {busy ? <Loader2 aria-hidden className="size-3 animate-spin" /> : <span className="font-normal">{count}</span>}
      </button>
      {open && children}
    </section>
  );
}

/** The sidebar's own filter over the names it lists. */
export function SidebarFilter({ value, onChange, placeholder }: { value: string; onChange(value: string): void; placeholder: string }) {
  return (
    <div className="border-b p-2">
      <label className="flex h-8 items-center gap-2 rounded-md border bg-background px-2 focus-within:ring-2 focus-within:ring-ring">
        <Search className="size-4 shrink-0 text-muted-foreground" aria-hidden />
        <input type="search" value={value} onChange={(e) => onChange(e.target.value)} placeholder={placeholder} aria-label={placeholder}
          className="min-w-0 flex-1 bg-transparent text-sm outline-none [&::-webkit-search-cancel-button]:hidden" />
      </label>
    </div>
  );
}

export const sidebarRowClass = (selected: boolean) =>
  cn("flex w-full min-w-0 items-center gap-2 rounded-md px-2 text-left text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring", selected && "bg-accent font-medium");

/** The chevron beside a sidebar row that shows or hides the row's children. */
export function ExpandButton({ expanded, label, onClick }: { expanded: boolean; label: string; onClick(): void }) {
  return (
    <button type="button" aria-expanded={expanded} aria-label={label} onClick={onClick}
      className="rounded p-1 text-muted-foreground outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring">
      {expanded ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
    </button>
  );
}
