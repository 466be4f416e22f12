// StylesTab "Estilos IA": the answer styles the back end adds to the system prompt. "Predeterminado" (no style), the
// system's preset styles and the user's own ones; choosing one makes it the active style the chat uses. The user's
// styles are created and edited in a form that opens beside the list, and deleted after a confirmation. Every
// action shows its progress and outcome as a toast; a failed save keeps the form open with what was typed.
import { useState } from "react";
import { Popover } from "radix-ui";
import { Check, Pencil, Plus, Trash2 } from "lucide-react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { SettingsSection } from "./SettingsRow";
import { canSaveStyle, useAIStyles, type AIStyle, type StyleFields } from "./aiStyles";

const t = texts.aiSettings.styles;
const f = texts.aiSettings.form;
const EMPTY: StyleFields = { name: "", description: "", instructions: "" };
const fieldClass = "w-full rounded-md border bg-background px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring";

/** Runs `action` under a progress toast that turns into its success or error; answers whether it succeeded. */
async function withToast(messages: { loading: string; success: string; error: string }, action: () => Promise<boolean>) {
  const id = toast.loading(messages.loading);
  const ok = await action();
  if (ok) toast.success(messages.success, { id });
  else toast.error(messages.error, { id });
  return ok;
}

export function StyleForm({ editing, fields, saving, onChange, onCancel, onSave }: {
  editing: boolean; fields: StyleFields; saving: boolean; onChange(fields: StyleFields): void; onCancel(): void; onSave(): void;
}) {
  const set = (key: keyof StyleFields) => (e: React.ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => onChange({ ...fields, [key]: e.target.value });
  return (
    <form
      aria-label={editing ? f.editTitle : f.newTitle}
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (canSaveStyle(fields) && !saving) onSave();
      }}
    >
      <h4 className="text-sm font-semibold">{editing ? f.editTitle : f.newTitle}</h4>
      <label className="flex flex-col gap-1 text-sm">{f.name}
        <input className={fieldClass} value={fields.name} placeholder={f.namePlaceholder} onChange={set("name")} />
      </label>
      <label className="flex flex-col gap-1 text-sm">{f.description}
        <input className={fieldClass} value={fields.description} placeholder={f.descriptionPlaceholder} onChange={set("description")} />
      </label>
      <label className="flex flex-col gap-1 text-sm">{f.instructions}
        <textarea className={cn(fieldClass, "resize-none")} rows={4} value={fields.instructions} placeholder={f.instructionsPlaceholder} onChange={set("instructions")} />
      </label>
      <p className="text-xs text-muted-foreground">{f.hint}</p>
      <div className="flex justify-end gap-2">
        <Button type="button" variant="outline" size="sm" onClick={onCancel}>{f.cancel}</Button>
        <Button type="submit" size="sm" disabled={!canSaveStyle(fields) || saving}>{editing ? f.save : f.create}</Button>
      </div>
    </form>
  );
}

function StyleEntry({ name, description, active, onChoose, children }: {
  name: string; description?: string; active: boolean; onChoose(): void; children?: React.ReactNode;
}) {
  return (
    <div className={cn("flex items-center gap-2 rounded-md border px-3 py-2", active && "border-primary bg-accent")}>
      <button type="button" aria-pressed={active} onClick={onChoose} className="flex min-w-0 flex-1 items-start gap-2 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring">
        <span className="flex min-w-0 flex-1 flex-col">
          <span className="truncate text-sm font-medium">{name}</span>
          {description && <span className="text-xs text-muted-foreground">{description}</span>}
        </span>
        {active && <span className="flex shrink-0 items-center gap-1 text-xs text-primary"><Check className="size-3.5" aria-hidden />{t.active}</span>}
      </button>
      {children}
    </div>
  );
}

export function StylesTab() {
  const styles = useAIStyles();
  const [formOpen, setFormOpen] = useState(false);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [fields, setFields] = useState<StyleFields>(EMPTY);
  const [saving, setSaving] = useState(false);
  const [toDelete, setToDelete] = useState<AIStyle | null>(null);

  const presets = styles.styles.filter((s) => s.is_preset);
  const mine = styles.styles.filter((s) => !s.is_preset);
  const activeId = styles.activeStyle?.id ?? null;

  const openForm = (style: AIStyle | null) => {
    setEditingId(style?.id ?? null);
    setFields(style ? { name: style.name, description: style.description ?? "", instructions: style.instructions ?? "" } : EMPTY);
    setFormOpen(true);
  };
  const closeForm = () => {
    setFormOpen(false);
    setEditingId(null);
    setFields(EMPTY);
  };
  const save = async () => {
    setSaving(true);
    const editing = editingId;
    const ok = await withToast(
      editing ? { loading: t.saving, success: t.updated, error: t.updateFailed } : { loading: t.creating, success: t.created, error: t.createFailed },
      async () => (editing ? await styles.updateStyle(editing, fields) : await styles.addStyle(fields)) !== null,
    );
    setSaving(false);
    if (ok) closeForm();
  };
  const activate = (id: string | null) =>
    void withToast({ loading: t.activating, success: id === null ? t.defaultActivated : t.activated, error: t.activateFailed }, () => styles.setActiveStyle(id));
  const remove = (style: AIStyle) =>
    void withToast({ loading: t.deleting, success: t.deleted, error: t.deleteFailed }, () => styles.deleteStyle(style.id));

  return (
    <SettingsSection>
      <Popover.Root open={formOpen} onOpenChange={(open) => (open ? setFormOpen(true) : closeForm())}>
        <Popover.Anchor asChild>
          <div className="mb-4 flex items-start justify-between gap-3 rounded-md border p-4">
            <div className="min-w-0">
              <h3 className="text-sm font-semibold">{t.title}</h3>
              <p className="text-xs text-muted-foreground">{t.description}</p>
            </div>
            <Button size="sm" onClick={() => openForm(null)}><Plus className="size-4" />{t.add}</Button>
          </div>
        </Popover.Anchor>
        <Popover.Portal>
          <Popover.Content align="end" sideOffset={6} collisionPadding={8} className="z-[60] max-h-(--radix-popover-content-available-height) w-80 overflow-y-auto rounded-md border bg-popover p-4 shadow-md">
            <StyleForm editing={editingId !== null} fields={fields} saving={saving} onChange={setFields} onCancel={closeForm} onSave={() => void save()} />
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>

      {styles.isLoading ? (
        <p className="px-3 text-sm text-muted-foreground" aria-busy>{t.loading}</p>
      ) : (
        <div className="flex flex-col gap-5">
          {styles.error && styles.styles.length === 0 && <p role="alert" className="px-1 text-sm text-destructive">{t.loadFailed}</p>}
          <section aria-label={t.defaultSection} className="flex flex-col gap-2">
            <h4 className="text-xs uppercase tracking-widest text-muted-foreground">{t.defaultSection}</h4>
            <StyleEntry name={t.defaultName} description={t.defaultDescription} active={activeId === null} onChoose={() => activate(null)} />
          </section>
          {presets.length > 0 && (
            <section aria-label={t.presetsSection} className="flex flex-col gap-2">
              <h4 className="text-xs uppercase tracking-widest text-muted-foreground">{t.presetsSection}</h4>
              {presets.map((s) => <StyleEntry key={s.id} name={s.name} description={s.description} active={activeId === s.id} onChoose={() => activate(s.id)} />)}
            </section>
          )}
          <section aria-label={t.mineSection} className="flex flex-col gap-2">
            <h4 className="text-xs uppercase tracking-widest text-muted-foreground">{t.mineSection}</h4>
            {mine.length === 0 && <p className="text-sm text-muted-foreground">{t.none}</p>}
            {mine.map((s) => (
              <StyleEntry key={s.id} name={s.name} description={s.description} active={activeId === s.id} onChoose={() => activate(s.id)}>
                <Button variant="ghost" size="icon" aria-label={t.edit(s.name)} onClick={() => openForm(s)}><Pencil className="size-4" /></Button>
                <Button variant="ghost" size="icon" aria-label={t.remove(s.name)} onClick={() => setToDelete(s)}><Trash2 className="size-4" /></Button>
              </StyleEntry>
            ))}
          </section>
        </div>
      )}

      <AlertDialog open={toDelete !== null} onOpenChange={(open) => !open && setToDelete(null)}>
        <AlertDialogContent>
          <AlertDialogTitle>{t.confirmDeleteTitle}</AlertDialogTitle>
          <AlertDialogDescription>{toDelete ? t.confirmDeleteText(toDelete.name) : ""}</AlertDialogDescription>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel asChild><Button variant="outline">{t.cancel}</Button></AlertDialogCancel>
            <AlertDialogAction asChild>
              <Button variant="destructive" onClick={() => toDelete && remove(toDelete)}>{t.confirmDelete}</Button>
            </AlertDialogAction>
          </div>
        </AlertDialogContent>
      </AlertDialog>
    </SettingsSection>
  );
}
