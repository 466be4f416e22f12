// The "Filtrar" and "Ordenar" buttons of the list views: labelled groups of check items with a "clear" item while any
// is chosen, and the sort fields with the direction switch. Each view passes its store's choices and actions.
import { Fragment } from "react";
import { DropdownMenu } from "radix-ui";
import { ArrowDownUp, Filter } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { menuCheckIndicator as indicator, menuContentClass as menuContent, menuItemClass as menuItem, menuLabelClass as menuLabel } from "./menu";

/** One labelled group of the filter menu, its keys already bound to the view's chosen set and toggle. */
export interface FilterGroup {
  label: string;
  active: boolean;
  options: { key: string; label: string; checked: boolean; toggle(): void }[];
}

export function filterGroup<K extends string>(label: string, options: [K, string][], chosen: ReadonlySet<K>, toggle: (key: K) => void): FilterGroup {
  return {
    label,
    active: chosen.size > 0,
    options: options.map(([key, text]) => ({ key, label: text, checked: chosen.has(key), toggle: () => toggle(key) })),
  };
}

// With `narrow`, the button shows its icon alone below the medium width, leaving the search field room.
function MenuButton({ icon: Icon, label, narrow, dot }: { icon: typeof Filter; label: string; narrow?: boolean; dot?: boolean }) {
  return (
    <DropdownMenu.Trigger asChild>
      <Button variant="outline" size="sm" aria-label={narrow ? label : undefined}>
        {dot && <span data-filter-active className="size-1.5 rounded-full bg-primary" />}
        <Icon className="size-4" />{narrow ? <span className="hidden md:inline">{label}</span> : label}
      </Button>
    </DropdownMenu.Trigger>
  );
}

const separator = <DropdownMenu.Separator className="-mx-1 my-1 h-px bg-border" />;

export function FilterMenu({ label, groups, clearLabel, onClear, narrow }: {
  label: string; groups: FilterGroup[]; clearLabel: string; onClear(): void; narrow?: boolean;
}) {
  const active = groups.some((g) => g.active);
  return (
    <DropdownMenu.Root>
      <MenuButton icon={Filter} label={label} narrow={narrow} dot={active} />
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={cn(menuContent, "max-h-(--radix-dropdown-menu-content-available-height) overflow-y-auto")}>
          {groups.map((group, i) => (
            <Fragment key={group.label}>
              {i > 0 && separator}
              <DropdownMenu.Label className={menuLabel}>{group.label}</DropdownMenu.Label>
              {/* The menu stays open after a tick, so several choices take one visit. */}
              {group.options.map((o) => (
                <DropdownMenu.CheckboxItem key={o.key} className={menuItem} checked={o.checked} onSelect={(e) => e.preventDefault()} onCheckedChange={o.toggle}>
                  {indicator}{o.label}
                </DropdownMenu.CheckboxItem>
              ))}
            </Fragment>
          ))}
          {active && (
            <>
              {separator}
              <DropdownMenu.Item className={menuItem} onSelect={() => onClear()}>{clearLabel}</DropdownMenu.Item>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function SortMenu<F extends string>({ label, title, fields, sortBy, onSortBy, orderLabel, onToggleOrder, narrow }: {
  label: string; title: string; fields: [F, string][]; sortBy: F; onSortBy(field: F): void; orderLabel: string; onToggleOrder(): void; narrow?: boolean;
}) {
  return (
    <DropdownMenu.Root>
      <MenuButton icon={ArrowDownUp} label={label} narrow={narrow} />
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={menuContent}>
          <DropdownMenu.Label className={menuLabel}>{title}</DropdownMenu.Label>
          <DropdownMenu.RadioGroup value={sortBy} onValueChange={(v) => onSortBy(v as F)}>
            {fields.map(([key, text]) => <DropdownMenu.RadioItem key={key} value={key} className={menuItem}>{indicator}{text}</DropdownMenu.RadioItem>)}
          </DropdownMenu.RadioGroup>
          {separator}
          <DropdownMenu.Item className={menuItem} onSelect={() => onToggleOrder()}>{orderLabel}</DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
