// The row layout every settings tab uses: sections with a titled rule, and rows of text on the left and a control
// on the right.
import { Switch } from "radix-ui";
import { cn } from "@/lib/utils";

export const selectClass = "h-9 rounded-md border bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";

export function Toggle({ checked, onChange, label, disabled }: { checked: boolean; onChange(v: boolean): void; label: string; disabled?: boolean }) {
  return (
    <Switch.Root
      checked={checked} onCheckedChange={onChange} aria-label={label} disabled={disabled}
      className="relative h-5 w-9 shrink-0 rounded-full bg-input outline-none transition-colors focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=checked]:bg-primary"
    >
      <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[18px]" />
    </Switch.Root>
  );
}

export function SettingsSection({ title, children }: { title?: string; children: React.ReactNode }) {
  return (
    <section className="mb-6">
      {title && (
        <div className="mb-4 flex items-center gap-3">
          <h3 className="text-xs uppercase tracking-widest text-muted-foreground">{title}</h3>
          <div className="h-0.5 flex-1 bg-accent" />
        </div>
      )}
      <div className="flex flex-col [&>*:last-child]:border-b-0">{children}</div>
    </section>
  );
}

export function SettingsRow({ title, description, children, className }: { title: React.ReactNode; description?: React.ReactNode; children?: React.ReactNode; className?: string }) {
  return (
    <div className={cn("flex flex-wrap items-center justify-between gap-2 border-b px-3 py-4", className)}>
      <div className="min-w-0 flex-1 basis-0" style={{ maxWidth: "65%" }}>
        <div className="text-sm font-semibold text-foreground">{title}</div>
        {description && <div className="text-xs text-muted-foreground">{description}</div>}
      </div>
      {children}
    </div>
  );
}
