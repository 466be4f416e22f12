// ModelProvider: the system and custom models, the active one, and switching between them. The generation settings
// follow the active model.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from "react";
import { errorText, invoke, listen, releaseWhenSettled } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { useAuthStore } from "@/features/auth/authStore";
import { texts } from "@/texts";
import { useGenerationConfigStore } from "./generationConfigStore";
import { fetchAfterFailure, systemModelsStatus, type SystemFetch, type SystemModelsStatus } from "./systemModelsStatus";

const MODULE = "ModelContext";
export const CUSTOM_MODELS_CHANGED = "custom-models-changed";

export interface AIModelEntry {
  id: string;
  name: string;
  model_id: string;
  is_system: boolean;
  provider_config?: { type?: string; base_url?: string } | null;
  capabilities?: { supports_reasoning?: boolean; max_context_window?: number | null; max_output_tokens?: number | null } | null;
}

export interface ModelState {
  azureModel: string;
  systemModels: AIModelEntry[];
  customModels: AIModelEntry[];
  activeCustomModel: AIModelEntry | null;
  activeModelEntry: AIModelEntry | null;
  isUsingCustomModel: boolean;
  isSwitchingAzureModel: boolean;
  isSwitchingCustomModel: boolean;
  /** Why there are no system models (or "loaded"). */
  systemModelsStatus: SystemModelsStatus;
  /** Asks the organisation's service again; its outcome feeds `systemModelsStatus`. */
  refetchSystemModels(): Promise<void>;
  switchAzureModel(model: string): Promise<void>;
  switchToSystemModel(model: string): Promise<void>;
  switchToCustomModel(id: string): Promise<void>;
}

const ModelContext = createContext<ModelState | null>(null);

export function useModel(): ModelState {
  const value = useContext(ModelContext);
  if (!value) throw new Error("useModel must be used within a ModelProvider");
  return value;
}

export const modelKeyOf = (custom: AIModelEntry | null, azureModel: string) => (custom ? `custom_${custom.id}` : azureModel ? `azure_${azureModel}` : "");

export function ModelProvider({ children }: { children: React.ReactNode }) {
  const [azureModel, setAzureModel] = useState("gpt-4o");
  const [systemModels, setSystemModels] = useState<AIModelEntry[]>([]);
  const [customModels, setCustomModels] = useState<AIModelEntry[]>([]);
  const [activeCustomModel, setActiveCustomModel] = useState<AIModelEntry | null>(null);
  const [activeModelEntry, setActiveModelEntry] = useState<AIModelEntry | null>(null);
  const [isSwitchingAzureModel, setSwitchingAzure] = useState(false);
  const [isSwitchingCustomModel, setSwitchingCustom] = useState(false);
  const busy = useRef({ azure: false, custom: false });
  const customRef = useRef<AIModelEntry[]>([]);
  customRef.current = customModels;
  const azureRef = useRef(azureModel);
  azureRef.current = azureModel;
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const [systemLoaded, setSystemLoaded] = useState(false);
  const [systemFetch, setSystemFetch] = useState<SystemFetch>("idle");
  const fetchRun = useRef(0);

  const refetchSystemModels = useCallback(async () => {
    const run = ++fetchRun.current;
    setSystemFetch((f) => (f === "idle" ? "pending" : f));
    try {
      await invoke("refetch_system_models");
      // Read here as well as on the update event, so that "answered" never stands beside a list not yet read.
      const models = (await invoke<AIModelEntry[]>("get_system_ai_models")) ?? [];
      if (run !== fetchRun.current) return;
      setSystemModels(models);
      setSystemFetch("answered");
    } catch (error) {
      if (run !== fetchRun.current) return;
      logger.error(MODULE, "Failed to refetch system models", { error: errorText(error) });
      setSystemFetch(fetchAfterFailure(errorText(error)));
    }
  }, []);

  const loadCustom = useCallback(async () => {
    try {
      const [models, active] = await Promise.all([invoke<AIModelEntry[]>("get_custom_ai_models"), invoke<AIModelEntry | null>("get_active_custom_model")]);
      setCustomModels(models ?? []);
      setActiveCustomModel(active ?? null);
      logger.info(MODULE, "Loaded custom AI models", { count: models?.length ?? 0, active: active?.id ?? null });
    } catch (error) {
      logger.error(MODULE, "Failed to load custom AI models", { error: String(error) });
    }
  }, []);

  useEffect(() => {
    void (async () => {
      await invoke<string>("get_azure_model").then(setAzureModel, (e) => logger.error(MODULE, "Failed to get Azure model", { error: String(e) }));
      await invoke<AIModelEntry[]>("get_system_ai_models").then((m) => setSystemModels(m ?? []), (e) => logger.error(MODULE, "Failed to load system models", { error: String(e) }));
      setSystemLoaded(true);
      await loadCustom();
      await invoke<AIModelEntry | null>("get_active_model_entry").then((m) => setActiveModelEntry(m ?? null), (e) => logger.error(MODULE, "Failed to get active model entry", { error: String(e) }));
    })();
    const updated = listen("system-models-updated", async () => {
      try {
        const models = (await invoke<AIModelEntry[]>("get_system_ai_models")) ?? [];
        setSystemModels(models);
        // A document was applied: the service answered.
        setSystemFetch("answered");
        const entry = await invoke<AIModelEntry | null>("get_active_model_entry");
        setActiveModelEntry(entry ?? null);
        if (entry?.is_system) setAzureModel(entry.model_id);
        if (!entry || models.length === 0) setAzureModel("");
      } catch (error) {
        logger.error(MODULE, "Failed to refresh system models", { error: String(error) });
      }
    });
    const onCustom = () => void loadCustom();
    window.addEventListener(CUSTOM_MODELS_CHANGED, onCustom);
    return () => {
      releaseWhenSettled(updated);
      window.removeEventListener(CUSTOM_MODELS_CHANGED, onCustom);
    };
  }, [loadCustom]);

  // Signed in with no system model: the poller's fetch tells the page nothing, so one fetch of its own says whether
  // the service answers. Signing out forgets the outcome.
  useEffect(() => {
    if (!signedIn) {
      fetchRun.current++;
      setSystemFetch("idle");
      return;
    }
    if (systemLoaded && systemModels.length === 0 && systemFetch === "idle") void refetchSystemModels();
  }, [signedIn, systemLoaded, systemModels.length, systemFetch, refetchSystemModels]);

  useEffect(() => {
    useGenerationConfigStore.getState().switchModel(modelKeyOf(activeCustomModel, azureModel));
  }, [activeCustomModel, azureModel]);

  const switchToCustomModel = useCallback(async (id: string) => {
    if (busy.current.custom) return;
    const model = customRef.current.find((m) => m.id === id);
    if (!model) throw new Error(texts.models.notFound);
    busy.current.custom = true;
    setSwitchingCustom(true);
    try {
      await invoke("switch_to_custom_model", { modelId: id });
      setActiveCustomModel(model);
      setActiveModelEntry(model);
      window.dispatchEvent(new CustomEvent("custom-model-changed", { detail: model }));
    } catch (error) {
      logger.error(MODULE, "Failed to switch to custom model", { error: String(error) });
      throw error;
    } finally {
      busy.current.custom = false;
      setSwitchingCustom(false);
    }
  }, []);

  const switchSystem = useCallback(async (model: string, leaveCustom: boolean) => {
    if (busy.current.azure) return;
    if (!leaveCustom && model === azureRef.current) return;
    busy.current.azure = true;
    setSwitchingAzure(true);
    try {
      await invoke("switch_azure_model", { model });
      setAzureModel(model);
      if (leaveCustom) setActiveCustomModel(null);
      setActiveModelEntry((await invoke<AIModelEntry | null>("get_active_model_entry")) ?? null);
      window.dispatchEvent(new CustomEvent("azure-model-changed", { detail: model }));
    } catch (error) {
      logger.error(MODULE, leaveCustom ? "Failed to switch to system model" : "Failed to switch Azure model", { error: String(error) });
      throw error;
    } finally {
      busy.current.azure = false;
      setSwitchingAzure(false);
    }
  }, []);

  const value: ModelState = {
    azureModel, systemModels, customModels, activeCustomModel, activeModelEntry,
    isUsingCustomModel: !!activeCustomModel, isSwitchingAzureModel, isSwitchingCustomModel,
    systemModelsStatus: systemModelsStatus(systemModels.length, signedIn, systemLoaded ? systemFetch : "idle"),
    refetchSystemModels,
    switchAzureModel: (m) => switchSystem(m, false),
    switchToSystemModel: (m) => switchSystem(m, !!activeCustomModel),
    switchToCustomModel,
  };
  return <ModelContext.Provider value={value}>{children}</ModelContext.Provider>;
}
