// FolderFilterEditor: one folder's indexing filters (allowed and excluded extensions, size limit, excluded
// patterns), and the dialog that edits them for a folder being added or configured.
import { useEffect, useId, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { excludedHint, filterDialogTitle, megabytes, texts, useGlobalSize } from "@/texts";
import { EMPTY_FILTERS, normalizeExtensionList, splitPatterns, type FolderFilterConfig } from "./folderActions";

const t = texts.files;
const SIZE_CHOICES = [10, 25, 50, 100];
const USE_GLOBAL = -1;

/** Rebuilds the object in its stored key order, leaving out what is absent. */
function ordered(f: FolderFilterConfig): FolderFilterConfig {
  const out = {} as FolderFilterConfig;
  if (f.allowed_extensions?.length) out.allowed_extensions = f.allowed_extensions;
  out.excluded_extensions = f.excluded_extensions ?? [];
  if (f.max_file_size_mb !== undefined && f.max_file_size_mb !== null) out.max_file_size_mb = f.max_file_size_mb;
  out.excluded_patterns = f.excluded_patterns ?? [];
  return out;
}

const inputClass = "h-9 w-full rounded-md border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";

export function FolderFilterEditor({
  filters, onChange, globalMaxFileSizeMb, globalIgnoredExtensions,
}: { filters: FolderFilterConfig; onChange(next: FolderFilterConfig): void; globalMaxFileSizeMb?: number; globalIgnoredExtensions?: string[] }) {
  const id = useId();
  const [allowed, setAllowed] = useState((filters.allowed_extensions ?? []).join(", "));
  const [excluded, setExcluded] = useState((filters.excluded_extensions ?? []).join(", "));
  const [patterns, setPatterns] = useState((filters.excluded_patterns ?? []).join(", "));
  useEffect(() => {
    setAllowed((filters.allowed_extensions ?? []).join(", "));
    setExcluded((filters.excluded_extensions ?? []).join(", "));
    setPatterns((filters.excluded_patterns ?? []).join(", "));
  }, [filters]);

  const globalLabel =
    globalMaxFileSizeMb === undefined || globalMaxFileSizeMb === null ? megabytes(50) : globalMaxFileSizeMb === 0 ? t.noLimit : megabytes(globalMaxFileSizeMb);
  const ignoredList = globalIgnoredExtensions?.length ? globalIgnoredExtensions.join(", ") : t.defaultIgnored;

  return (
    <div className="flex flex-col gap-4 text-sm">
      <p className="text-muted-foreground">{t.filterIntro}</p>
      <div className="flex flex-col gap-1">
        <label htmlFor={`${id}-allowed`} className="font-medium">{t.allowedExtensions}</label>
        <input
          id={`${id}-allowed`} className={inputClass} placeholder={t.allowedPlaceholder} value={allowed}
          onChange={(e) => setAllowed(e.target.value)}
          onBlur={() => {
            const list = normalizeExtensionList(allowed);
            setAllowed(list.join(", "));
            onChange(ordered({ ...filters, allowed_extensions: list.length ? list : undefined }));
          }}
        />
        <span className="text-xs text-muted-foreground">{t.allowedHint}</span>
      </div>
      <div className="flex flex-col gap-1">
        <label htmlFor={`${id}-excluded`} className="font-medium">{t.excludedExtensions}</label>
        <input
          id={`${id}-excluded`} className={inputClass} placeholder={t.excludedPlaceholder} value={excluded}
          onChange={(e) => setExcluded(e.target.value)}
          onBlur={() => {
            const list = normalizeExtensionList(excluded);
            setExcluded(list.join(", "));
            onChange(ordered({ ...filters, excluded_extensions: list }));
          }}
        />
        <span className="text-xs text-muted-foreground">{excludedHint(ignoredList)}</span>
      </div>
      <div className="flex flex-col gap-1">
        <label htmlFor={`${id}-size`} className="font-medium">{t.maxFileSize}</label>
        <select
          id={`${id}-size`} className={inputClass}
          value={filters.max_file_size_mb ?? USE_GLOBAL}
          onChange={(e) => {
            const value = Number(e.target.value);
            onChange(ordered({ ...filters, max_file_size_mb: value === USE_GLOBAL ? undefined : value }));
          }}
        >
          <option value={USE_GLOBAL}>{useGlobalSize(globalLabel)}</option>
          {SIZE_CHOICES.map((n) => <option key={n} value={n}>{megabytes(n)}</option>)}
          <option value={0}>{t.noLimit}</option>
        </select>
      </div>
      <div className="flex flex-col gap-1">
        <label htmlFor={`${id}-patterns`} className="font-medium">{t.excludedPatterns}</label>
        <input
          id={`${id}-patterns`} className={inputClass} placeholder={t.patternsPlaceholder} value={patterns}
          onChange={(e) => setPatterns(e.target.value)}
          onBlur={() => {
            const list = splitPatterns(patterns);
            setPatterns(list.join(", "));
            onChange(ordered({ ...filters, excluded_patterns: list }));
          }}
        />
      </div>
    </div>
  );
}

/** The dialog "Filtros de indexación — <name>": "Cancelar" and "Agregar" (new folder) or "Guardar". */
export function FolderFilterDialog({
  open, name, initial, isNew, globalMaxFileSizeMb, globalIgnoredExtensions, onCancel, onConfirm,
}: {
  open: boolean; name: string; initial?: FolderFilterConfig; isNew: boolean; globalMaxFileSizeMb?: number; globalIgnoredExtensions?: string[];
  onCancel(): void; onConfirm(filters: FolderFilterConfig): Promise<unknown> | void;
}) {
  const [filters, setFilters] = useState<FolderFilterConfig>(initial ?? EMPTY_FILTERS);
  // The submit runs after the blur's change has landed and reads the newest filters here.
  const latest = useRef(filters);
  latest.current = filters;
  useEffect(() => {
    if (open) setFilters(initial ?? EMPTY_FILTERS);
  }, [open, initial]);
  const close = () => {
    setFilters(EMPTY_FILTERS);
    onCancel();
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent className="max-h-[90vh] overflow-y-auto">
        <DialogHeader>
          <DialogTitle>{filterDialogTitle(name)}</DialogTitle>
          <DialogDescription className="sr-only">{t.filterIntro}</DialogDescription>
        </DialogHeader>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            // Fields normalise on leaving; a submit by Enter reads them as they are shown after that.
            (document.activeElement as HTMLElement | null)?.blur();
            setTimeout(() => void onConfirm(latest.current), 0);
          }}
        >
          <FolderFilterEditor filters={filters} onChange={setFilters} globalMaxFileSizeMb={globalMaxFileSizeMb} globalIgnoredExtensions={globalIgnoredExtensions} />
          <div className="mt-6 flex justify-end gap-2">
            <Button type="button" variant="outline" onClick={close}>{t.cancel}</Button>
            <Button type="submit">{isNew ? t.add : t.save}</Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

