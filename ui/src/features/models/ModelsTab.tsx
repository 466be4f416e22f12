// The settings tab "Modelos de chat": system and custom models, the default model, and the form that adds, edits
// and tests a custom model.
import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { Check, Pencil, Plus, RefreshCw, Trash2, X } from "lucide-react";
import { AlertDialog, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { texts } from "@/texts";
import { CUSTOM_MODELS_CHANGED, useModel, type AIModelEntry } from "./ModelProvider";
import { systemSectionText } from "./systemModelsStatus";

export type Provider = "openai" | "azure" | "anthropic" | "lmstudio" | "ollama" | "vllm" | "custom";
export const PROVIDERS: { value: Provider; label: string; needsKey: boolean; endpoint: string }[] = [
  { value: "openai", label: "OpenAI", needsKey: true, endpoint: "https://api.openai.com/v1" },
  { value: "azure", label: "Azure OpenAI", needsKey: true, endpoint: texts.models.exampleEndpoints.azure },
  { value: "anthropic", label: "Anthropic", needsKey: true, endpoint: "https://api.anthropic.com/v1" },
  { value: "lmstudio", label: "LM Studio", needsKey: false, endpoint: "http://localhost:1234/v1" },
];
const EXTRA: Record<string, { needsKey: boolean; endpoint: string }> = {
  ollama: { needsKey: false, endpoint: "http://localhost:11434/v1" },
  vllm: { needsKey: true, endpoint: "http://localhost:8000/v1" },
  custom: { needsKey: true, endpoint: texts.models.exampleEndpoints.custom },
};
const LOCAL = new Set<Provider>(["lmstudio", "ollama", "vllm"]);
const info = (p: Provider) => PROVIDERS.find((x) => x.value === p) ?? { value: p, label: p, ...EXTRA[p] };

export function providerOf(type: string | undefined): Provider {
  switch (type) {
    case "azure_open_a_i": return "azure";
    case "open_a_i": return "openai";
    case "anthropic": return "anthropic";
    case "ollama": return "ollama";
    case "lm_studio": return "lmstudio";
    case "vllm": return "vllm";
    default: return "custom";
  }
}

/** The endpoint after a provider change: a typed endpoint stays; a default one follows the provider. */
export function endpointAfterProviderChange(endpoint: string, next: Provider): string {
  const isDefault = !endpoint || PROVIDERS.some((p) => p.endpoint === endpoint);
  if (!isDefault) return endpoint;
  return LOCAL.has(next) ? info(next).endpoint : "";
}

interface DefaultModel { model_type: "system" | "custom"; model_id: string }

function useCustomModels() {
  const [models, setModels] = useState<AIModelEntry[]>([]);
  const [defaultModel, setDefault] = useState<DefaultModel | null>(null);
  const [isLoading, setLoading] = useState(true);
  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const [list, , def] = await Promise.all([invoke<AIModelEntry[]>("get_custom_ai_models"), invoke("get_active_custom_model"), invoke<DefaultModel | null>("get_default_model")]);
      setModels(list ?? []);
      setDefault(def ?? null);
    } catch {
      // The lists stay as they were.
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    void refresh();
    const on = () => void refresh();
    window.addEventListener(CUSTOM_MODELS_CHANGED, on);
    return () => window.removeEventListener(CUSTOM_MODELS_CHANGED, on);
  }, [refresh]);
  return { models, defaultModel, isLoading, refresh };
}

const changed = () => window.dispatchEvent(new Event(CUSTOM_MODELS_CHANGED));

async function withToasts<T>(run: () => Promise<T>, pending: string, done: string, failed: string | ((e: unknown) => string)): Promise<T | undefined> {
  const id = toast.loading(pending);
  try {
    const result = await run();
    toast.success(done, { id });
    return result;
  } catch (error) {
    toast.error(typeof failed === "string" ? failed : failed(error), { id });
    return undefined;
  }
}

function ModelForm({ editing, onDone }: { editing: AIModelEntry | null; onDone: () => void }) {
  const f = texts.models.form;
  const [name, setName] = useState(editing?.name ?? "");
  const [provider, setProvider] = useState<Provider | "">(editing ? providerOf(editing.provider_config?.type) : "");
  const [endpoint, setEndpoint] = useState(editing?.provider_config?.base_url ?? "");
  const [apiKey, setApiKey] = useState("");
  const [modelId, setModelId] = useState(editing?.model_id ?? "");
  const [reasoning, setReasoning] = useState(!!editing?.capabilities?.supports_reasoning);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const needsKey = provider ? info(provider).needsKey : true;
  const canTest = !!endpoint && !!modelId && (!needsKey || !!apiKey);
  const canSave = !!name && !!endpoint && !!modelId && (!!apiKey || !needsKey || !!editing) && !!provider;
  const test = async () => {
    setTesting(true);
    await withToasts(() => invoke("test_custom_model_connection", { endpoint, apiKey, modelId, provider }), f.testingToast, f.testOk,
      (e) => (editing ? shownError(e) || f.testFailed : f.testFailed));
    setTesting(false);
  };
  const save = async () => {
    setSaving(true);
    const ok = editing
      ? await withToasts(() => invoke("update_custom_ai_model", { id: editing.id, name, provider, endpoint, apiKey: apiKey || null, modelId, supportsReasoning: reasoning }).then(() => true), f.updating, f.updated, f.updateFailed)
      : await withToasts(() => invoke("add_custom_ai_model", { name, provider, endpoint, apiKey, modelId, supportsReasoning: reasoning }).then(() => true), f.adding, f.added, f.addFailed);
    setSaving(false);
    if (ok) {
      changed();
      onDone();
    }
  };
  const field = "h-8 w-full rounded-md border bg-background px-2 text-sm";
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-start justify-between">
        <div>
          <div className="font-medium">{editing ? f.editTitle : f.addTitle}</div>
          <div className="text-xs text-muted-foreground">{editing ? f.editDescription : f.addDescription}</div>
        </div>
        <button type="button" aria-label={f.close} onClick={onDone}><X className="size-4" /></button>
      </div>
      <label className="text-sm">{f.name}<input className={field} value={name} placeholder={f.namePlaceholder} onChange={(e) => setName(e.target.value)} /></label>
      <label className="text-sm">{f.provider}
        <select className={field} value={provider} onChange={(e) => { const p = e.target.value as Provider; setEndpoint((cur) => endpointAfterProviderChange(cur, p)); setProvider(p); }}>
          <option value="" disabled>{f.providerPlaceholder}</option>
          {PROVIDERS.map((p) => <option key={p.value} value={p.value}>{p.label}</option>)}
          {provider && !PROVIDERS.some((p) => p.value === provider) && <option value={provider}>{provider}</option>}
        </select>
      </label>
      <label className="text-sm">{f.endpoint}<input className={field} value={endpoint} placeholder={provider ? info(provider).endpoint : ""} onChange={(e) => setEndpoint(e.target.value)} /></label>
      {needsKey && (
        <label className="text-sm">{f.apiKey}<input className={field} type="password" value={apiKey} placeholder={editing ? f.keepKey : "sk-..."} onChange={(e) => setApiKey(e.target.value)} /></label>
      )}
      <label className="text-sm">{f.modelId}<input className={field} value={modelId} placeholder={f.modelIdPlaceholder} onChange={(e) => setModelId(e.target.value)} /></label>
      <label className="flex items-center gap-2 text-sm"><input type="checkbox" checked={reasoning} onChange={(e) => setReasoning(e.target.checked)} />{f.reasoning}</label>
      <div className="flex justify-end gap-2">
        <button type="button" disabled={!canTest || testing} onClick={() => void test()} className="rounded-md border px-3 py-1 text-sm disabled:opacity-50">{testing ? f.testing : f.test}</button>
        <button type="button" disabled={!canSave || saving} onClick={() => void save()} className="rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground disabled:opacity-50">{saving ? f.saving : editing ? f.save : f.add}</button>
      </div>
    </div>
  );
}

export function ModelsTab() {
  const t = texts.models.tab;
  const f = texts.models.form;
  const { systemModels, systemModelsStatus, refetchSystemModels } = useModel();
  const { models, defaultModel, isLoading, refresh } = useCustomModels();
  // "Actualizar lista" asks the organisation's service again too, unless nobody is signed in to ask it.
  const refreshAll = () => {
    if (systemModelsStatus !== "signedOut") void refetchSystemModels();
    void refresh();
  };
  const [formOpen, setFormOpen] = useState(false);
  const [editing, setEditing] = useState<AIModelEntry | null>(null);
  const [deleting, setDeleting] = useState<AIModelEntry | null>(null);
  const [busyDelete, setBusyDelete] = useState(false);
  // The default of a system model names the catalogue id ("system-" + model id): compare it with the entry's id.
  const isDefault = (m: AIModelEntry, type: "system" | "custom") => defaultModel?.model_type === type && defaultModel.model_id === m.id;
  const setDefaultModel = async (type: "system" | "custom", id: string) => {
    if (await withToasts(() => invoke("set_default_model", { modelType: type, modelId: id }).then(() => true), f.settingDefault, f.defaultSet, f.defaultFailed)) {
      changed();
      await refresh();
    }
  };
  const remove = async () => {
    if (!deleting) return;
    setBusyDelete(true);
    const ok = await withToasts(() => invoke("delete_custom_ai_model", { modelId: deleting.id }).then(() => true), f.removing, f.removed, f.removeFailed);
    setBusyDelete(false);
    setDeleting(null);
    if (ok) changed();
  };
  // The form stays within the settings dialog (scrolling when the dialog is short) instead of running past it.
  const [dialog, setDialog] = useState<Element | null>(null);
  const findDialog = useCallback((el: HTMLElement | null) => setDialog(el?.closest('[role="dialog"]') ?? null), []);
  return (
    <div ref={findDialog} className="flex flex-col gap-4">
      <div className="flex items-start justify-between">
        <div>
          <h3 className="font-semibold">{t.title}</h3>
          <p className="text-sm text-muted-foreground">{t.description}</p>
        </div>
        <div className="flex shrink-0 gap-2">
          <button type="button" aria-label={t.refresh} onClick={refreshAll} className="rounded p-1.5 hover:bg-accent"><RefreshCw className={isLoading ? "size-4 animate-spin" : "size-4"} /></button>
          <Popover open={formOpen} onOpenChange={(o) => { setFormOpen(o); if (!o) setEditing(null); }}>
            <PopoverTrigger asChild>
              <button type="button" onClick={() => setEditing(null)} className="flex items-center gap-1 whitespace-nowrap rounded-md bg-primary px-3 py-1 text-sm text-primary-foreground"><Plus className="size-4 shrink-0" />{t.add}</button>
            </PopoverTrigger>
            <PopoverContent align="end" collisionBoundary={dialog} className="w-96 max-w-[calc(100vw-2rem)] p-4">
              <ModelForm key={editing?.id ?? "new"} editing={editing} onDone={() => { setFormOpen(false); setEditing(null); }} />
            </PopoverContent>
          </Popover>
        </div>
      </div>
      <section>
        <h4 className="text-sm font-medium">{t.systemSection}</h4>
        <p className="text-xs text-muted-foreground">{systemSectionText(systemModelsStatus)}</p>
        <ul className="mt-2 flex flex-col gap-1">
          {systemModels.map((m) => (
            <li key={m.id} className="group flex items-center gap-2 rounded-md border px-3 py-2">
              <div className="flex-1">
                <div className="flex items-center gap-2 text-sm">{m.name}<span className="rounded bg-muted px-1.5 text-xs">{t.systemBadge}</span>
                  {isDefault(m, "system") && <span className="rounded bg-primary px-1.5 text-xs text-primary-foreground">{t.defaultBadge}</span>}</div>
                <div className="text-xs text-muted-foreground">{t.azureLabel} · {m.model_id}</div>
              </div>
              <button type="button" aria-label={t.setDefault} title={t.setDefault} onClick={() => void setDefaultModel("system", m.model_id)} className="opacity-0 group-hover:opacity-100"><Check className="size-4" /></button>
            </li>
          ))}
        </ul>
      </section>
      <section>
        <h4 className="text-sm font-medium">{t.customSection}</h4>
        {isLoading && !models.length ? <p className="text-xs text-muted-foreground">{t.loading}</p>
        : !models.length ? <div className="text-xs text-muted-foreground"><p>{t.customEmpty}</p><p>{t.customEmptyHint}</p></div>
        : (
          <ul className="mt-2 flex flex-col gap-1">
            {models.map((m) => (
              <li key={m.id} className="group flex items-center gap-2 rounded-md border px-3 py-2" data-custom-model={m.name}>
                <div className="flex-1">
                  <div className="flex items-center gap-2 text-sm">{m.name}{isDefault(m, "custom") && <span className="rounded bg-primary px-1.5 text-xs text-primary-foreground">{t.defaultBadge}</span>}</div>
                  <div className="text-xs text-muted-foreground">{info(providerOf(m.provider_config?.type)).label} · {m.model_id}</div>
                </div>
                <div className="flex gap-1 opacity-0 group-hover:opacity-100">
                  {!isDefault(m, "custom") && <button type="button" aria-label={t.setDefault} onClick={() => void setDefaultModel("custom", m.id)}><Check className="size-4" /></button>}
                  <button type="button" aria-label={t.edit} onClick={() => { setEditing(m); setFormOpen(true); }}><Pencil className="size-4" /></button>
                  <button type="button" aria-label={t.delete} disabled={isDefault(m, "custom")} onClick={() => setDeleting(m)} className="disabled:opacity-40"><Trash2 className="size-4" /></button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
      <AlertDialog open={!!deleting} onOpenChange={(o) => !o && setDeleting(null)}>
        <AlertDialogContent>
          <AlertDialogTitle>{t.deleteTitle}</AlertDialogTitle>
          <AlertDialogDescription>{t.deleteBody(deleting?.name ?? "")}</AlertDialogDescription>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel className="rounded-md border px-3 py-1 text-sm">{t.cancel}</AlertDialogCancel>
            <button type="button" disabled={busyDelete} onClick={() => void remove()} className="rounded-md bg-destructive px-3 py-1 text-sm text-white">{busyDelete ? t.deleting : t.confirmDelete}</button>
          </div>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
