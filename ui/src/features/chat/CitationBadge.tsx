// Citation badges inside an answer, their hover cards, and the sources list under a finished answer.
import { memo, useState } from "react";
import { shownCitedPath } from "@/lib/drivePath";
import { HoverCard } from "radix-ui";
import { Calendar, ChevronDown, FileText, Globe, Mail, MessageSquare, NotebookPen } from "lucide-react";
import { isExtractorSection, readableExcerpt, shownFileName } from "@/lib/extractedText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import type { CitationMap, CitationType, DisplayCitation } from "./citations";
import { openCitation } from "./openActions";
import { spanishDateFormat } from "@/lib/dates";

const STYLE: Record<CitationType, { icon: typeof FileText; badge: string; text: string }> = {
  file: { icon: FileText, badge: "bg-blue-100 dark:bg-blue-950", text: "text-blue-700 dark:text-blue-300" },
  email: { icon: Mail, badge: "bg-green-100 dark:bg-green-950", text: "text-green-700 dark:text-green-300" },
  calendar: { icon: Calendar, badge: "bg-orange-100 dark:bg-orange-950", text: "text-orange-700 dark:text-orange-300" },
  note: { icon: NotebookPen, badge: "bg-purple-100 dark:bg-purple-950", text: "text-purple-700 dark:text-purple-300" },
  teams: { icon: MessageSquare, badge: "bg-indigo-100 dark:bg-indigo-950", text: "text-indigo-700 dark:text-indigo-300" },
  web: { icon: Globe, badge: "bg-teal-100 dark:bg-teal-950", text: "text-teal-700 dark:text-teal-300" },
};

const dateFormat = spanishDateFormat({ weekday: "short", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
function formatDate(value: string | null | undefined): string {
  if (!value) return "";
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : dateFormat.format(d);
}

/** The cited item's name as the user knows it (a downloaded OneDrive copy's name loses its copy prefix). */
const shownName = (c: DisplayCitation) => (c.type === "file" ? shownFileName(c.name) : c.name);

function HoverBody({ c }: { c: DisplayCitation }) {
  const s = STYLE[c.type];
  const Icon = s.icon;
  const t = texts.chat.citations;
  const section = c.sectionTitle && !isExtractorSection(c.sectionTitle) ? shownFileName(c.sectionTitle) : "";
  const docLine = [section !== shownName(c) ? section : "", c.pageNumber != null ? t.page(c.pageNumber) : ""].filter(Boolean).join(" · ");
  const excerpt = c.excerpt ? readableExcerpt(c.excerpt, c.type === "file" ? { name: c.name, path: c.path } : undefined, c.type === "file" ? c.pageNumber : null) : "";
  return (
    <div className="flex w-max min-w-0 max-w-80 flex-col gap-1 text-sm" data-citation-card>
      <div className="flex min-w-0 items-start gap-2">
        <Icon className={cn("mt-0.5 size-4 shrink-0", s.text)} />
        <span className="min-w-0 font-medium [overflow-wrap:anywhere]">{shownName(c)}</span>
      </div>
      <div className={cn("text-xs", s.text)}>{t.labels[c.type]}</div>
      {c.type === "calendar" ? (
        <>
          {c.startDatetime && <div className="text-xs">{formatDate(c.startDatetime)}</div>}
          {c.location && <div className="text-xs">{c.location}</div>}
        </>
      ) : (
        docLine && <div className="text-xs">{docLine}</div>
      )}
      {excerpt && <div className="line-clamp-3 text-xs italic text-muted-foreground [overflow-wrap:anywhere]">{excerpt}</div>}
      {c.type !== "calendar" && c.path && <div className="break-all font-mono text-xs text-muted-foreground">{shownCitedPath(c.path)}</div>}
      <div className="text-xs text-muted-foreground">{c.origin === "recall" ? t.recall : t.toolResult}</div>
      <div className="text-xs text-muted-foreground">{t.clickToOpen}</div>
    </div>
  );
}

export const CitationBadge = memo(function CitationBadge({ citation }: { citation: DisplayCitation }) {
  const s = STYLE[citation.type];
  const Icon = s.icon;
  return (
    <HoverCard.Root openDelay={150} closeDelay={100}>
      <HoverCard.Trigger asChild>
        <button type="button" aria-label={texts.chat.citations.badgeLabel(citation.refNumber, shownName(citation))} onClick={() => void openCitation(citation)}
          className={cn("mx-0.5 inline-flex items-center gap-0.5 rounded px-1 align-baseline text-[0.75em] font-medium leading-tight", s.badge, s.text)}>
          <Icon className="size-3" />
          {citation.refNumber}
        </button>
      </HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content sideOffset={6} className="z-50 rounded-md border bg-popover p-3 text-popover-foreground shadow-md">
          <HoverBody c={citation} />
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
});

export const SourcesList = memo(function SourcesList({ map }: { map: CitationMap }) {
  const [open, setOpen] = useState(false);
  const list = [...map.values()].sort((a, b) => a.refNumber - b.refNumber);
  if (!list.length) return null;
  return (
    <div className="mt-2 text-sm">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="flex items-center gap-1 text-muted-foreground hover:text-foreground">
        <ChevronDown className={cn("size-4 transition-transform", !open && "-rotate-90")} />
        {texts.chat.message.sources(list.length)}
      </button>
      {open && (
        <ul className="mt-1 flex flex-col gap-1 pl-5">
          {list.map((c) => {
            const Icon = STYLE[c.type].icon;
            return (
              <li key={`${c.type}-${c.id}-${c.refNumber}`}>
                <button type="button" onClick={() => void openCitation(c)} className="flex items-center gap-2 text-left hover:underline">
                  <Icon className={cn("size-4 shrink-0", STYLE[c.type].text)} />
                  <span className="text-muted-foreground">[{c.refNumber}]</span>
                  <span className="[overflow-wrap:anywhere]">{shownName(c)}</span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
});
