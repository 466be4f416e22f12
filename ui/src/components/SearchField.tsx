// SearchField: a search box with a clear button and, when the view has one, the "Normal" / "Semántico" switch of
// its mode.
import { Search, X } from "lucide-react";
import { cn } from "@/lib/utils";

export function SearchField({
  value, onChange, onClear, onFocus, semantic, onToggleSemantic, placeholder, semanticPlaceholder, normalLabel, semanticLabel, clearLabel, className,
}: {
  value: string; onChange(value: string): void; onClear(): void; onFocus?(): void; semantic?: boolean; onToggleSemantic?(): void;
  placeholder: string; semanticPlaceholder?: string; normalLabel?: string; semanticLabel?: string; clearLabel: string; className?: string;
}) {
  const mode = (active: boolean) =>
    cn("rounded px-2 py-0.5 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring", active ? "bg-background font-medium shadow" : "text-muted-foreground");
  return (
    <div className={cn("flex h-9 items-center gap-2 rounded-md border bg-background px-2 focus-within:ring-2 focus-within:ring-ring", className)}>
      <Search className="size-4 shrink-0 text-muted-foreground" aria-hidden />
      <input
        type="search"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onFocus={onFocus}
        onKeyDown={(e) => {
          if (e.key === "Escape" && value) {
            e.preventDefault();
            onClear();
          }
        }}
        placeholder={semantic ? semanticPlaceholder : placeholder}
        aria-label={(semantic ? semanticPlaceholder : placeholder) ?? placeholder}
        className="min-w-0 flex-1 bg-transparent text-sm outline-none [&::-webkit-search-cancel-button]:hidden"
      />
      {value && (
        <button type="button" aria-label={clearLabel} onClick={onClear} className="rounded p-0.5 outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring">
          <X className="size-3.5" />
        </button>
      )}
      {onToggleSemantic && (
        <div role="radiogroup" className="flex shrink-0 gap-0.5 rounded-md bg-muted p-0.5">
          <button type="button" role="radio" aria-checked={!semantic} className={mode(!semantic)} onClick={() => semantic && onToggleSemantic()}>{normalLabel}</button>
          <button type="button" role="radio" aria-checked={!!semantic} className={mode(!!semantic)} onClick={() => !semantic && onToggleSemantic()}>{semanticLabel}</button>
        </div>
      )}
    </div>
  );
}
