// The row layout every settings tab uses: sections with a titled rule, and rows of text on the left and a control
// on the right.
import { cn } from "@/lib/utils";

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
