// The OneNote view's page column and reader. The column lists the search hits while a search has found some, else
// the loaded pages after the indexing filter, in a windowed list; the reader shows the selected page's cleaned HTML
// in a frame that runs no script, and hands its links to the browser.
import { useRef } from "react";
import { ContextMenu } from "radix-ui";
import { toast } from "sonner";
import { BookOpen, Clock, ExternalLink, FileSearch, FileText, Pin, Search, SearchX, Sparkles } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Tooltip, menuContentClass as menuContent, menuItemClass as menuItem } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { usePinnedContextStore } from "@/features/chat/pinnedContextStore";
import { useArrowSelection, useRowWindow } from "@/features/files/virtualRows";
import { Placeholders, StateBlock } from "@/features/teams/teamsParts";
import { linkTarget, pageBody, pageFrameDocument } from "./onenoteHtml";
import { modifiedDate, pagesShown, relativeTime, type Page } from "./onenoteModel";
import { useOneNoteStore } from "./onenoteStore";

const t = texts.onenote;
export const PAGE_ROW = 100;

const useInContext = (id: string) => usePinnedContextStore((s) => s.pinnedItems.some((i) => i.id === id && i.type === "onenote"));
const pinPage = (page: Page) =>
  usePinnedContextStore.getState().addItem({ id: page.id, type: "onenote", title: page.title, preview: `${page.notebook_name} > ${page.section_name}` });

function PageRow({ page, selected, top, semantic }: { page: Page; selected: boolean; top: number; semantic: boolean }) {
  const inContext = useInContext(page.id);
  const keywords = page.matched_keywords ?? [];
  const showScore = page.score !== undefined && semantic;
  return (
    <div role="listitem" style={{ position: "absolute", top, left: 0, right: 0, height: PAGE_ROW }}>
      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <button type="button" data-page-id={page.id} aria-current={selected || undefined} onClick={() => void useOneNoteStore.getState().selectPage(page.id)}
            className={cn("flex h-full w-full flex-col gap-0.5 overflow-hidden border-b px-3 py-2 text-left outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring", selected && "bg-accent")}>
            <span className="flex items-center gap-1 text-sm font-medium">
              <span className="truncate">{page.title}</span>
              {page.has_embeddings && <Sparkles className="size-3.5 shrink-0 text-amber-500" aria-label={t.indexedMark} />}
            </span>
            <span className="flex items-center gap-1 truncate text-xs text-muted-foreground">
              <BookOpen className="size-3 shrink-0" aria-hidden />
              <span className="truncate">{page.notebook_name} / {page.section_name}</span>
            </span>
            {page.content_preview && <span className="truncate text-xs text-muted-foreground">{page.content_preview}</span>}
            <span className="mt-auto flex min-w-0 items-center gap-2 text-[11px] text-muted-foreground">
              {page.last_modified_date_time && <span className="flex shrink-0 items-center gap-1"><Clock className="size-3" aria-hidden />{relativeTime(page.last_modified_date_time)}</span>}
              {showScore && <span className="shrink-0">{t.relevance(Math.round(page.score! * 100))}</span>}
              {keywords.slice(0, 3).map((k) => <span key={k} className="truncate rounded bg-muted px-1.5 py-px">{k}</span>)}
              {keywords.length > 3 && <span className="shrink-0">{t.moreKeywords(keywords.length - 3)}</span>}
            </span>
          </button>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content className={menuContent}>
            <ContextMenu.Item className={menuItem} disabled={inContext} onSelect={() => pinPage(page)}>{inContext ? t.inContext : t.addToContext}</ContextMenu.Item>
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu.Root>
    </div>
  );
}

function PageRows({ pages, selectedId, semantic }: { pages: Page[]; selectedId: string | null; semantic: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const win = useRowWindow(ref, PAGE_ROW, pages.length, 6);
  const onKeyDown = useArrowSelection(ref, PAGE_ROW, pages, (p) => p.id, selectedId,
    (id) => void useOneNoteStore.getState().selectPage(id), "data-page-id", win.start);
  return (
    <div ref={ref} role="list" aria-label={t.pageList} onKeyDown={onKeyDown} className="min-h-0 flex-1 overflow-y-auto">
      <div style={{ height: pages.length * PAGE_ROW, position: "relative" }}>
        {pages.slice(win.start, win.end).map((page, i) => (
          <PageRow key={page.id} page={page} selected={page.id === selectedId} top={(win.start + i) * PAGE_ROW} semantic={semantic} />
        ))}
      </div>
    </div>
  );
}

export function PageColumn() {
  const s = useOneNoteStore();
  let body: React.ReactNode;
  if (s.isLoadingPages || s.isSearching) body = <div className="py-2"><Placeholders count={5} height="h-20" /></div>;
  else if (s.searchQuery.trim() && s.searchResults.length > 0) {
    body = (
      <>
        <p className="flex items-center gap-1 border-b px-3 py-1.5 text-xs text-muted-foreground"><Search className="size-3.5" aria-hidden />{t.hitsCount(s.searchResults.length)}</p>
        <PageRows pages={s.searchResults} selectedId={s.selectedPageId} semantic={s.useSemanticSearch} />
      </>
    );
  } else {
    const shown = pagesShown(s.pages, s.selectedEmbeddingsStatus);
    if (shown.length > 0) body = <PageRows pages={shown} selectedId={s.selectedPageId} semantic={false} />;
    else if (s.pages.length > 0) body = <StateBlock icon={SearchX} title={t.noPagesMatch} description={t.noPagesMatchHint} />;
    else body = <StateBlock icon={FileSearch} title={t.noPages} description={t.noPagesHint} />;
  }
  return (
    <section aria-label={t.pageList} className="flex w-[min(320px,34%)] shrink-0 flex-col border-r">
      {body}
    </section>
  );
}

function PinButton({ page }: { page: Page }) {
  const inContext = useInContext(page.id);
  return (
    <Tooltip side="bottom" content={inContext ? t.inContext : t.addToContext}>
      <Button variant="ghost" size="icon" aria-label={inContext ? t.inContext : t.addToContext} disabled={inContext} onClick={() => pinPage(page)}>
        <Pin className="size-4" />
      </Button>
    </Tooltip>
  );
}

const openLink = (url: string) =>
  invoke("open_url_in_browser", { url }).catch((error) => toast.error(t.openLinkFailed, { description: shownError(error) }));

/** The cleaned page in a frame without script; its links are opened in the browser, never inside the frame. */
function PageFrame({ html, title }: { html: string; title: string }) {
  const onLoad = (e: React.SyntheticEvent<HTMLIFrameElement>) => {
    const doc = e.currentTarget.contentDocument;
    doc?.addEventListener("click", (click) => {
      const url = linkTarget(click.target);
      const inPage = (click.target as Element | null)?.closest?.("a[href^='#']");
      if (!inPage) click.preventDefault();
      if (url) void openLink(url);
    });
  };
  // Same origin only so that the page above can hear link clicks; without "allow-scripts" nothing in it can run.
  return <iframe title={title} sandbox="allow-same-origin" referrerPolicy="no-referrer" srcDoc={pageFrameDocument(html)} onLoad={onLoad} className="min-h-0 w-full flex-1 border-0 bg-white" />;
}

export function PageReader() {
  const selectedId = useOneNoteStore((s) => s.selectedPageId);
  const pages = useOneNoteStore((s) => s.pages);
  const content = useOneNoteStore((s) => s.selectedPageContent);
  const loading = useOneNoteStore((s) => s.isLoadingContent);
  const page = selectedId ? pages.find((p) => p.id === selectedId) : undefined;
  if (!page) return <StateBlock icon={FileText} title={t.noPage} description={t.noPageHint} />;
  const body = loading ? "" : pageBody(content);
  return (
    <article aria-label={page.title} className="flex min-h-0 min-w-0 flex-1 flex-col">
      <header className="flex flex-col gap-1 border-b px-4 py-3">
        <div className="flex items-start gap-2">
          <h2 className="min-w-0 flex-1 break-words text-lg font-semibold">
            {page.title}
            {page.has_embeddings && <Sparkles className="ml-1.5 inline size-4 align-[-2px] text-amber-500" aria-label={t.indexedMark} />}
          </h2>
          {page.web_url && (
            <Button variant="outline" size="sm" aria-label={t.openInOneNote} title={t.openInOneNote} onClick={() => void useOneNoteStore.getState().openPageInBrowser(page.id)}>
              <ExternalLink className="size-4" /><span className="hidden lg:inline">{t.openInOneNote}</span>
            </Button>
          )}
          <PinButton page={page} />
        </div>
        {modifiedDate(page.last_modified_date_time) && <p className="text-xs text-muted-foreground">{t.modified}{modifiedDate(page.last_modified_date_time)}</p>}
        <p className="flex items-center gap-1 text-xs text-muted-foreground"><BookOpen className="size-3.5" aria-hidden />{page.notebook_name} / {page.section_name}</p>
      </header>
      {loading ? (
        <div aria-label={t.loadingContent} aria-busy className="flex flex-1 flex-col gap-3 p-6">
          {[60, 40, 80, 70, 50].map((w) => <div key={w} className="h-4 animate-pulse rounded bg-muted" style={{ width: `${w}%` }} />)}
        </div>
      ) : body ? (
        <PageFrame html={body} title={t.pageFrameTitle} />
      ) : (
        <StateBlock icon={FileText} title={t.contentFailed} />
      )}
    </article>
  );
}
