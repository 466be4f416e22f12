// useSyncConfig: the synchronisation settings of one Microsoft 365 source as its settings tab reads and saves
// them. A save sends the new configuration, takes it as current and announces it with the source's window event;
// a failed save keeps the previous configuration and tells the user why.
import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { emit, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { texts } from "@/texts";

const t = texts.integrationSettings;

export interface SyncConfigSource<C> {
  load: string;
  update: string;
  event: string;
  label: string;
  /** The configuration the update command is sent (e-mail sends only its own six fields). */
  toSaved?(config: C): Partial<C>;
}

export function useSyncConfig<C extends object>(source: SyncConfigSource<C>) {
  const [config, setConfig] = useState<C | null>(null);
  const [isLoading, setLoading] = useState(true);
  const [isSaving, setSaving] = useState(false);
  const current = useRef<C | null>(null);
  current.current = config;

  const reload = useCallback(async () => {
    try {
      const loaded = await invoke<C>(source.load);
      setConfig(loaded);
      return loaded;
    } catch (error) {
      toast.error(t.loadFailed(source.label), { description: shownError(error) });
      return null;
    } finally {
      setLoading(false);
    }
  }, [source.load, source.label]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const save = useCallback(
    async (next: C) => {
      setSaving(true);
      try {
        const sent = source.toSaved ? source.toSaved(next) : next;
        await invoke(source.update, { config: sent });
        const merged = { ...(current.current ?? {}), ...sent } as C;
        setConfig(merged);
        await emit(source.event, sent);
        return merged;
      } catch (error) {
        toast.error(t.saveFailed, { description: shownError(error) });
        throw error;
      } finally {
        setSaving(false);
      }
    },
    [source],
  );

  /** Saves the current configuration with some fields changed; does nothing before the configuration is loaded. */
  const setFields = useCallback(
    (fields: Partial<C>) => {
      if (!current.current) return Promise.resolve(null);
      return save({ ...current.current, ...fields }).catch(() => null);
    },
    [save],
  );
  /** Saves the current configuration with one field changed. */
  const setField = useCallback(
    <K extends keyof C>(field: K, value: C[K]) => setFields({ [field]: value } as unknown as Partial<C>),
    [setFields],
  );

  return { config, isLoading, isSaving, save, setField, setFields, reload };
}
