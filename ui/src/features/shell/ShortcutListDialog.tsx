// The list of keyboard shortcuts opened with F1.
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { platform } from "@/lib/bridge";
import { texts } from "@/texts";
import { SHORTCUTS, shortcutLabel } from "./shortcuts";

export function ShortcutListDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const mac = platform() === "macos";
  const categories = [...new Set(SHORTCUTS.map((s) => s.category))];
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-md">
        <DialogTitle>{texts.shortcuts.listTitle}</DialogTitle>
        {categories.map((category) => (
          <div key={category}>
            <p className="mb-1 text-xs font-semibold uppercase text-muted-foreground">{texts.shortcuts.categories[category]}</p>
            <ul className="flex flex-col gap-1">
              {SHORTCUTS.filter((s) => s.category === category).map((s) => (
                <li key={s.action} className="flex justify-between text-sm">
                  <span>{s.description}</span>
                  <kbd className="rounded border bg-muted px-1.5 text-xs">{shortcutLabel(s, mac)}</kbd>
                </li>
              ))}
            </ul>
          </div>
        ))}
      </DialogContent>
    </Dialog>
  );
}
