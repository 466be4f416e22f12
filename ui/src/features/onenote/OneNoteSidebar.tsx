// The OneNote view's left panel: a filter over notebooks and their loaded sections, and the notebook tree whose
// sections are read when a notebook is first opened. The notebooks are read at every mount.
import { useEffect, useState } from "react";
import { BookOpen, FileText, Loader2 } from "lucide-react";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { CollapsibleSection, ExpandButton, Placeholders, SidebarFilter, StateBlock, sidebarRowClass } from "@/features/teams/teamsParts";
import { notebooksShown, sectionsShown, type NotebookTree } from "./onenoteModel";
import { useOneNoteStore } from "./onenoteStore";

const t = texts.onenote;
export const NOTEBOOKS_SECTION_KEY = "onenote-sidebar-notebooks-open";

function NotebookEntry({ notebook }: { notebook: NotebookTree }) {
  const selectedNotebook = useOneNoteStore((s) => s.selectedNotebookId);
  const selectedSection = useOneNoteStore((s) => s.selectedSectionId);
  const chosen = useOneNoteStore((s) => s.selectedEmbeddingsStatus);
  const sortBy = useOneNoteStore((s) => s.sortBy);
  const order = useOneNoteStore((s) => s.sortOrder);
  const store = useOneNoteStore.getState();
  const selected = selectedNotebook === notebook.id && !selectedSection;
  const loaded = notebook.sections.length > 0;
  const pages = notebook.sections.reduce((sum, s) => sum + s.pages_count, 0);
  return (
    <li>
      <div className="flex items-center gap-0.5">
        <button type="button" data-notebook-id={notebook.id} aria-current={selected || undefined} onClick={() => void store.selectNotebook(notebook.id)} className={cn(sidebarRowClass(selected), "py-1.5")}>
          <BookOpen className="size-4 shrink-0 text-purple-600" aria-hidden />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate">{notebook.display_name}</span>
            <span className="truncate text-xs font-normal text-muted-foreground">{loaded ? t.notebookSummary(notebook.sections.length, pages) : t.loadSectionsHint}</span>
          </span>
        </button>
        {notebook.isLoading ? (
          <Loader2 className="mx-1 size-4 shrink-0 animate-spin text-muted-foreground" aria-label={t.loadingSections} />
        ) : (
          <ExpandButton expanded={notebook.isExpanded} label={notebook.isExpanded ? t.hideSections(notebook.display_name) : t.showSections(notebook.display_name)}
            onClick={() => void store.toggleNotebookExpanded(notebook.id)} />
        )}
      </div>
      {notebook.isExpanded && !notebook.isLoading && (
        <ul className="ml-5 flex flex-col gap-0.5 border-l pl-1">
          {sectionsShown(notebook.sections, chosen, sortBy, order).map((section) => {
            const on = selectedSection === section.id;
            return (
              <li key={section.id}>
                <button type="button" data-section-id={section.id} aria-current={on || undefined} onClick={() => void store.selectSection(notebook.id, section.id)} className={cn(sidebarRowClass(on), "h-8")}>
                  <FileText className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
                  <span className="min-w-0 flex-1 truncate">{section.display_name}</span>
                  {section.pages_count > 0 && <span className="text-xs text-muted-foreground">{section.pages_count}</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </li>
  );
}

export function OneNoteSidebar() {
  const [filter, setFilter] = useState("");
  const trees = useOneNoteStore((s) => s.notebookTrees);
  const loading = useOneNoteStore((s) => s.isLoadingNotebooks);
  useEffect(() => {
    void useOneNoteStore.getState().loadNotebooks();
  }, []);
  const shown = notebooksShown(trees, filter);
  let body: React.ReactNode;
  if (loading && trees.length === 0) body = <Placeholders count={3} />;
  else if (trees.length === 0) body = <StateBlock compact icon={BookOpen} title={t.noNotebooks} description={t.noNotebooksHint} />;
  else if (shown.length === 0) body = <p className="px-3 py-2 text-sm text-muted-foreground">{t.noMatch}</p>;
  else body = <ul className="flex flex-col gap-0.5 px-1">{shown.map((n) => <NotebookEntry key={n.id} notebook={n} />)}</ul>;
  return (
    <aside aria-label={t.sidebarLabel} className="flex w-[min(calc(16rem+40px),28%)] shrink-0 flex-col border-r">
      <SidebarFilter value={filter} onChange={setFilter} placeholder={t.filterPlaceholder} />
      <div className="min-h-0 flex-1 overflow-y-auto py-2">
        <CollapsibleSection storageKey={NOTEBOOKS_SECTION_KEY} title={t.notebooksSection} count={t.count(trees.length)} busy={loading}>{body}</CollapsibleSection>
      </div>
    </aside>
  );
}
