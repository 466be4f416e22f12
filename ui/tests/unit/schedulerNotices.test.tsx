import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { useChatStore } from "@/features/chat/chatStore";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { resetNativeCooldowns } from "@/features/notifications/nativeNotifications";
import { STORAGE_KEY, useNotificationStore } from "@/features/notifications/notificationStore";
import { handleCronCompleted, handleCronFailed } from "@/features/scheduler/cronNotices";
import { startIntegrationSchedules } from "@/features/scheduler/integrationSchedules";
import { useViewStore } from "@/features/shell/viewStore";
import { useSyncStore } from "@/features/sync/syncStore";
import { handleTaskRecord, type TaskRecord } from "@/features/tasks/taskNotices";
import { failWith, installFakeBridge } from "./fakeBridge";

const flush = () => new Promise((r) => setTimeout(r, 0));
const notices = () => useNotificationStore.getState().notifications;

beforeEach(() => {
  localStorage.clear();
  useNotificationStore.setState({ notifications: [], activeTaskIds: new Set() });
  resetNativeCooldowns();
});
afterEach(() => {
  delete window.__LUMORA__;
  vi.restoreAllMocks();
});

describe("scheduled-run notices", () => {
  it("a finished run reloads the threads and is announced with a way to its thread", async () => {
    const fake = installFakeBridge({ "plugin:notification|is_permission_granted": () => true, list_threads: () => [] });
    const loadThreads = vi.spyOn(useChatStore.getState(), "loadThreads").mockResolvedValue();
    const loadThread = vi.spyOn(useChatStore.getState(), "loadThread").mockResolvedValue();
    const success = vi.spyOn(toast, "success").mockImplementation(() => 1);
    useViewStore.getState().setActiveView("scheduler");
    handleCronCompleted({ task_id: "t1", name: null, thread_id: 42, response_preview: "x".repeat(150) });
    await flush();
    expect(loadThreads).toHaveBeenCalled();
    expect(notices()[0]).toMatchObject({ type: "task_completed", title: "Programador: Tarea programada", message: "x".repeat(150), actionLabel: "Ver resultado", threadId: 42 });
    const [title, options] = success.mock.calls[0] as [string, { description: string; action: { label: string; onClick(): void } }];
    expect([title, options.description, options.action.label]).toEqual(["Tarea programada", "Tarea completada", "Ver resultado"]);
    options.action.onClick();
    expect(useViewStore.getState().activeView).toBe("chat");
    expect(loadThread).toHaveBeenCalledWith(42);
    const sent = fake.calls.filter((c) => c.cmd === "plugin:notification|notify").map((c) => c.args.options);
    expect(sent).toEqual([{ title: "Tarea completada: Tarea programada", body: "x".repeat(100) }]);
  });

  it("failures: an ordinary one is cooled down per task, an auto-disabled one always reaches the desktop", async () => {
    const fake = installFakeBridge({ "plugin:notification|is_permission_granted": () => true });
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    handleCronFailed({ task_id: "t1", name: "Resumen", error: "sin red", auto_disabled: false });
    handleCronFailed({ task_id: "t1", name: "Resumen", error: "sin red", auto_disabled: false });
    handleCronFailed({ task_id: "t1", name: "Resumen", error: "sin red", auto_disabled: true });
    await flush();
    expect(notices().map((n) => n.title)).toEqual(["Programador: Deshabilitada: Resumen", "Programador: Error: Resumen", "Programador: Error: Resumen"]);
    expect(error.mock.calls.at(-1)).toEqual(["Deshabilitada: Resumen", { description: "Deshabilitada tras 5 fallos consecutivos" }]);
    expect(error.mock.calls[0]).toEqual(["Error: Resumen", { description: "sin red" }]);
    const sent = fake.calls.filter((c) => c.cmd === "plugin:notification|notify").map((c) => (c.args.options as { title: string }).title);
    expect(sent).toEqual(["Error: Resumen", "Tarea deshabilitada: Resumen"]);
  });
});

describe("background-task notices", () => {
  const rec = (status: string, over: Partial<TaskRecord> = {}): TaskRecord => ({ id: "k1", status, display_name: "Descargando modelo", ...over });

  it("one entry per task: running reports update it, the final state closes it", () => {
    handleTaskRecord(rec("pending"), false);
    expect(notices()).toHaveLength(0);
    handleTaskRecord(rec("running", { progress: { current: 1, total: 10, percentage: 10, message: "1 de 10" } }), false);
    handleTaskRecord(rec("running", { progress: { current: 5, total: 10, percentage: 50, message: "5 de 10" } }), true);
    handleTaskRecord(rec("running", { progress: { current: 9, total: 10, percentage: 90, message: "9 de 10" } }), false);
    expect(notices()).toHaveLength(1);
    expect(notices()[0]).toMatchObject({ type: "task_started", isActive: true, message: "9 de 10", progress: { current: 9, total: 10, percentage: 90 } });
    handleTaskRecord(rec("completed", { progress: null }), false);
    handleTaskRecord(rec("completed", { progress: null }), true);
    expect(notices()).toHaveLength(1);
    expect(notices()[0]).toMatchObject({ type: "task_completed", title: "Completado: descarga de modelo", message: "Finalizada exitosamente", isActive: false, progress: undefined });
    expect(useNotificationStore.getState().hasActiveTask("k1")).toBe(false);
  });

  it.each([
    ["completed", { display_name: undefined }, "task_completed", "Tarea completada", "Finalizada exitosamente"],
    ["cancelled", { display_name: undefined }, "task_cancelled", "Tarea cancelada", "Cancelada por el usuario"],
    ["failed", { display_name: undefined, error: null }, "task_failed", "Tarea fallida", "Error desconocido"],
    ["failed", { error: "disco lleno" }, "task_failed", "Falló: descarga de modelo", "disco lleno"],
    // A failed model download is titled by what failed, in the past; its cause reads as a sentence.
    ["failed", { display_name: "Downloading FastEmbed model", error: "Download failed after all retries: Failed to send download request: dns error" },
      "task_failed", "Falló: descarga del modelo de búsqueda", "No se pudo conectar con el servidor de descargas. Revisa la conexión a internet. Detalle: dns error"],
    ["cancelled", { display_name: "Indexando OneNote" }, "task_cancelled", "Cancelado: indexación de OneNote", "Cancelada por el usuario"],
  ])("a task first seen %s adds an entry only when announced", (status, over, type, title, message) => {
    handleTaskRecord(rec(status, over), false);
    expect(notices()).toHaveLength(0);
    handleTaskRecord(rec(status, over), true);
    expect(notices()).toEqual([expect.objectContaining({ type, title, message, taskId: "k1" })]);
  });

  it("entries of tasks that were running when the program stopped come back inactive and without progress", () => {
    handleTaskRecord(rec("running", { progress: { current: 2, total: 4, percentage: 50, message: "mitad" } }), false);
    useNotificationStore.getState().saveToStorage();
    useNotificationStore.setState({ notifications: [], activeTaskIds: new Set() });
    useNotificationStore.getState().loadFromStorage();
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY)!)[0].progress).toBeUndefined();
    expect(notices()[0]).toMatchObject({ taskId: "k1", isActive: false });
    expect(notices()[0].progress).toBeUndefined();
    expect(useNotificationStore.getState().hasActiveTask("k1")).toBe(false);
  });
});

describe("integration sync schedules", () => {
  const initialSync = useSyncStore.getState();
  const initialIntegrations = useIntegrationsStore.getState();
  afterEach(() => {
    useSyncStore.setState({ ...initialSync }, true);
    useIntegrationsStore.setState({ ...initialIntegrations }, true);
  });
  const stops: (() => void)[] = [];
  afterEach(() => stops.splice(0).forEach((stop) => stop()));
  const start = () => {
    const stop = startIntegrationSchedules();
    stops.push(stop);
    return stop;
  };
  const updates = (fake: ReturnType<typeof installFakeBridge>) => fake.calls.filter((c) => c.cmd === "scheduler_update").map((c) => c.args);

  it("never sends an unknown interval, and waits for the scheduler and the sync store before following the switches", async () => {
    const fake = installFakeBridge({ scheduler_get_all_statuses: () => [] });
    const stop = start();
    await flush();
    // The first configuration is not a change, even though every switch seemed off until it loaded.
    useIntegrationsStore.setState({ config: { outlook_enabled: true, teams_enabled: true } });
    expect(updates(fake)).toEqual([]);
    useSyncStore.setState({ initialized: true, intervals: { ...initialSync.intervals, email: 15, teams: 0 } });
    useIntegrationsStore.setState({ config: { outlook_enabled: false, teams_enabled: false } });
    // Teams' interval was read as 0, which may mean "could not be read": it is left alone.
    expect(updates(fake)).toEqual([{ integration: "email", intervalMinutes: 15, enabled: false }]);
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "scheduler_get_status").map((c) => c.args)).toEqual([{ integration: "email" }]);
    stop();
  });

  it("a saved interval is used from then on; 0 switches the schedule off", async () => {
    const fake = installFakeBridge();
    useSyncStore.setState({ initialized: true, intervals: { ...initialSync.intervals, onenote: 30 } });
    useIntegrationsStore.setState({ config: { onenote_enabled: true } });
    const stop = start();
    await flush();
    fake.fire("onenote-config-updated", { sync_interval_minutes: 0 });
    fake.fire("teams-config-updated", { sync_interval_minutes: 45 });
    fake.fire("email-config-updated", { enabled_folders: [] });
    useIntegrationsStore.setState({ config: { onenote_enabled: false, teams_enabled: true } });
    expect(updates(fake)).toEqual([
      { integration: "onenote", intervalMinutes: 0, enabled: false },
      { integration: "teams", intervalMinutes: 45, enabled: true },
      { integration: "teams", intervalMinutes: 45, enabled: true },
      { integration: "onenote", intervalMinutes: 0, enabled: false },
    ]);
    stop();
    await flush();
    useIntegrationsStore.setState({ config: { onenote_enabled: true } });
    fake.fire("onenote-config-updated", { sync_interval_minutes: 10 });
    expect(updates(fake)).toHaveLength(4);
  });

  it("a scheduler that cannot start leaves the switches unfollowed", async () => {
    const fake = installFakeBridge({ scheduler_initialize: failWith("Pipeline not initialized") });
    useSyncStore.setState({ initialized: true, intervals: { ...initialSync.intervals, teams: 20 } });
    useIntegrationsStore.setState({ config: { teams_enabled: false } });
    const stop = start();
    await flush();
    useIntegrationsStore.setState({ config: { teams_enabled: true } });
    expect(updates(fake)).toEqual([]);
    stop();
  });
});
