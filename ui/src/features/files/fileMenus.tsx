// The "Filtrar" and "Ordenar" menus of the file lists ("Mis archivos", OneDrive): indexing states and file types to
// narrow the list, and the fields and direction to sort it by. Each view passes its own store's state and actions.
import { DropdownMenu } from "radix-ui";
import { Filter } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { CategoryIcon } from "./FileCard";
import { fileCategories, type CategoryKey } from "./fileModel";
import { menuContentClass as menuContent, menuItemClass as menuItem, menuLabelClass as menuLabel, menuCheckIndicator as indicator } from "@/components/ui/menu";
import { SortMenu } from "@/components/ui/listMenus";

const t = texts.files;

export function FileFilterMenu<S extends string>({ statuses, statusChosen, onStatus, categoryChosen, onCategory, onClear, active }: {
  statuses: [S, string][]; statusChosen(key: S): boolean; onStatus(key: S): void;
  categoryChosen(key: CategoryKey): boolean; onCategory(key: CategoryKey): void; onClear(): void; active: boolean;
}) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <Button variant="outline" size="sm" className="relative">
          <Filter className="size-4" />
          {t.filter}
          {active && <span data-filter-active className="absolute -right-1 -top-1 size-2 rounded-full bg-primary" />}
        </Button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={cn(menuContent, "max-h-(--radix-dropdown-menu-content-available-height) overflow-y-auto")}>
          <DropdownMenu.Label className={menuLabel}>{t.indexingStatus}</DropdownMenu.Label>
          {statuses.map(([key, label]) => (
            <DropdownMenu.CheckboxItem key={key} className={menuItem} checked={statusChosen(key)} onSelect={(e) => e.preventDefault()} onCheckedChange={() => onStatus(key)}>
              {indicator}
              {label}
            </DropdownMenu.CheckboxItem>
          ))}
          <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
          <DropdownMenu.Label className={menuLabel}>{t.fileTypes}</DropdownMenu.Label>
          {fileCategories.map((c) => (
            <DropdownMenu.CheckboxItem key={c.key} className={menuItem} checked={categoryChosen(c.key)} onSelect={(e) => e.preventDefault()} onCheckedChange={() => onCategory(c.key)}>
              {indicator}
              <CategoryIcon ext={c.extensions[0]} className="size-4" />
              {c.label}
            </DropdownMenu.CheckboxItem>
          ))}
          <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />
          <DropdownMenu.Item className={menuItem} onSelect={onClear}>{t.clearFilters}</DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function FileSortMenu<F extends string>({ fields, sortBy, order, onSortBy, onToggleOrder }: {
  fields: [F, string][]; sortBy: F; order: "asc" | "desc"; onSortBy(field: F): void; onToggleOrder(): void;
}) {
  return (
    <SortMenu label={t.sort} title={t.sortBy} fields={fields} sortBy={sortBy} onSortBy={onSortBy}
      orderLabel={order === "asc" ? t.ascending : t.descending} onToggleOrder={onToggleOrder} />
  );
}
