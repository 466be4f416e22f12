import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import {
  buildCronExpression, CUSTOM, defaultScheduleFields, describeLastRun, describeNextRun, describeSchedule, parseCronExpression,
  type ScheduleFields,
} from "@/features/scheduler/cronSchedule";
import SchedulerView from "@/features/scheduler/SchedulerView";
import { useSchedulerStore, type ScheduledTaskSummary } from "@/features/scheduler/schedulerStore";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const custom = (over: Partial<ScheduleFields>): ScheduleFields => ({ ...defaultScheduleFields(), preset: CUSTOM, ...over });

describe("schedule expressions", () => {
  it.each([
    ["a preset", { preset: "0 17 * * 5" }, "0 17 * * 5"],
    ["Monday and Wednesday at 08:30", custom({ days: [1, 3], hour: "8", minute: "30" }), "30 8 * * 1,3"],
    ["days in the order chosen", custom({ days: [5, 0, 2] }), "0 9 * * 5,0,2"],
    ["no day chosen", custom({ days: [] }), "0 9 * * *"],
    ["all seven days", custom({ days: [1, 2, 3, 4, 5, 6, 0] }), "0 9 * * *"],
    ["every 15 minutes", custom({ mode: "interval", intervalValue: "15" }), "*/15 * * * *"],
    ["an empty interval", custom({ mode: "interval", intervalValue: "" }), "*/1 * * * *"],
    ["a zero interval", custom({ mode: "interval", intervalValue: "0" }), "*/1 * * * *"],
    ["a negative interval", custom({ mode: "interval", intervalValue: "-4" }), "*/1 * * * *"],
    ["an interval above the unit's maximum", custom({ mode: "interval", intervalValue: "90" }), "*/59 * * * *"],
    ["every 2 hours", custom({ mode: "interval", intervalValue: "2", intervalUnit: "hours" }), "0 */2 * * *"],
  ])("builds %s", (_label, fields, expected) => {
    expect(buildCronExpression({ ...defaultScheduleFields(), ...fields })).toBe(expected);
  });

  it("reads expressions back into the editor", () => {
    const base = defaultScheduleFields();
    expect(parseCronExpression("0 9 * * 1", base)).toEqual({ ...base, preset: "0 9 * * 1" });
    expect(parseCronExpression("*/15 * * * *", base)).toMatchObject({ preset: CUSTOM, mode: "interval", intervalValue: "15", intervalUnit: "minutes" });
    expect(parseCronExpression("0 */3 * * *", base)).toMatchObject({ preset: CUSTOM, mode: "interval", intervalValue: "3", intervalUnit: "hours" });
    expect(parseCronExpression("30 8 * * 1,3", base)).toMatchObject({ preset: CUSTOM, mode: "specific", hour: "8", minute: "30", days: [1, 3] });
    expect(parseCronExpression("5 7 * * *", base)).toMatchObject({ mode: "specific", days: [] });
    // Not five fields: "Personalizado" with the other fields as they were.
    const edited = { ...base, hour: "14", intervalValue: "7" };
    expect(parseCronExpression("@daily", edited)).toEqual({ ...edited, preset: CUSTOM });
  });

  it("reopens what it builds", () => {
    for (const fields of [custom({ days: [1, 3], hour: "8", minute: "30" }), custom({ mode: "interval", intervalValue: "15" }), custom({ mode: "interval", intervalValue: "5", intervalUnit: "hours" })]) {
      const again = parseCronExpression(buildCronExpression(fields), defaultScheduleFields());
      expect(buildCronExpression(again)).toBe(buildCronExpression(fields));
    }
  });

  it.each([
    ["0 * * * *", "Cada hora"],
    ["0 9 * * 1", "Cada lunes a las 9am"],
    ["*/15 * * * *", "Cada 15 minutos"],
    ["0 */2 * * *", "Cada 2 horas"],
    ["30 8 * * 1,3", "lun, mié a las 8:30"],
    ["5 14 * * *", "Cada día a las 14:05"],
    ["0 7 * * 6,7", "sáb, dom a las 7:00"],
    ["0 7 * * 1-5", "1-5 a las 7:00"],
    ["0 8-17 * * *", "0 8-17 * * *"],
    ["0 9 * *", "0 9 * *"],
  ])("describes %s", (expr, text) => {
    expect(describeSchedule(expr)).toBe(text);
  });

  const now = Date.parse("2026-03-10T12:00:00Z");
  const at = (ms: number) => new Date(now + ms).toISOString();
  it.each([
    [null, "—"],
    ["not a time", "—"],
    [at(-1000), "Pendiente"],
    [at(30_000), "En menos de 1 min"],
    [at(25 * 60_000), "En 25 min"],
    [at(5 * 3600_000 + 20 * 60_000), "En 5 hrs"],
  ])("describes the next run %s", (next, text) => {
    expect(describeNextRun(next, now)).toBe(text);
  });

  it("describes runs a day or more away with the date", () => {
    expect(describeNextRun(at(3 * 86_400_000), now)).toMatch(/13/);
    expect(describeLastRun(at(-3 * 86_400_000), now)).toMatch(/7/);
    expect(describeLastRun(at(-20_000), now)).toBe("Hace menos de 1 min");
    expect(describeLastRun(at(-10 * 60_000), now)).toBe("Hace 10 min");
    expect(describeLastRun(at(-3 * 3600_000), now)).toBe("Hace 3 hrs");
  });
});

const task = (id: string, over: Partial<ScheduledTaskSummary> = {}): ScheduledTaskSummary => ({
  id, name: `Tarea ${id}`, enabled: true, schedule_expr: "0 9 * * *", prompt: `Instrucción ${id}`,
  next_run: new Date(Date.now() + 2 * 3600_000).toISOString(), last_run: null, last_status: null, ...over,
});

let root: Root | null = null;
beforeEach(() => useSchedulerStore.getState().reset());
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  delete window.__LUMORA__;
  vi.restoreAllMocks();
});
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

async function mount() {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(<SchedulerView />));
  await flush();
  return host;
}
const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const setField = (el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) => {
  const proto = Object.getPrototypeOf(el);
  Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
};

describe("scheduler view", () => {
  it("lists tasks in the back end's order with schedule, next run and last outcome", async () => {
    installFakeBridge({
      scheduler_cron_list: () => [
        task("a", { schedule_expr: "0 9 * * 1,2", last_run: new Date(Date.now() - 5 * 60_000).toISOString(), last_status: "error: sin conexión" }),
        task("b", { name: null, enabled: false, schedule_expr: "*/15 * * * *", last_status: "skipped: modelos no listos" }),
        task("c", { next_run: new Date(Date.now() - 60_000).toISOString(), last_run: new Date().toISOString(), last_status: "success" }),
      ],
    });
    const host = await mount();
    const rows = [...host.querySelectorAll("li[data-task-id]")];
    expect(rows.map((r) => r.getAttribute("data-task-id"))).toEqual(["a", "b", "c"]);
    expect(rows[0].textContent).toContain("lun, mar a las 9:00");
    expect(rows[0].textContent).toContain("En 2 hrs");
    expect(rows[0].textContent).toContain("Hace 5 min");
    expect(rows[0].querySelector("[data-run-status=error]")?.textContent).toContain("sin conexión");
    expect(rows[1].textContent).toContain("Sin nombre(deshabilitada)");
    expect(rows[1].textContent).toContain("Saltada");
    expect(rows[1].textContent).toContain("modelos no listos");
    expect(rows[2].querySelector("[data-next-run]")?.textContent).toBe("Pendiente");
  });

  it("shows the empty state, and an error toast when the list cannot be read", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    installFakeBridge({ scheduler_cron_list: failWith("db locked") });
    const host = await mount();
    expect(error).toHaveBeenCalledWith("Error al cargar tareas: db locked");
    expect(host.textContent).toContain("No hay tareas programadas");
    expect(host.textContent).toContain("Crea una para automatizar acciones con IA");
  });

  it("creates a task from the editor and lists it; a failed create keeps the dialog and what was typed", async () => {
    const success = vi.spyOn(toast, "success").mockImplementation(() => 1);
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    const stored: ScheduledTaskSummary[] = [];
    let fail = true;
    const fake = installFakeBridge({
      scheduler_cron_list: () => [...stored],
      scheduler_cron_create: (args) => {
        if (fail) throw "Invalid cron expression";
        stored.push(task("n", { name: args.name as string | null, schedule_expr: args.cronExpr as string, prompt: args.message as string }));
        return stored.at(-1);
      },
    });
    await mount();
    await act(async () => byText("Crear tarea")!.click());
    const dialog = document.querySelector("[role=dialog]")!;
    expect(dialog.textContent).toContain("Nueva tarea programada");
    expect(byText("Crear")!.disabled).toBe(true);
    const preset = dialog.querySelector("select") as HTMLSelectElement;
    await act(async () => setField(preset, CUSTOM));
    await act(async () => byText("Cada intervalo")!.click());
    await act(async () => setField(dialog.querySelector("input[type=number]") as HTMLInputElement, "15"));
    await act(async () => setField(dialog.querySelector("textarea")!, "Resume mis correos"));
    await act(async () => byText("Crear")!.click());
    await flush();
    expect(fake.calls.find((c) => c.cmd === "scheduler_cron_create")?.args).toEqual({ cronExpr: "*/15 * * * *", message: "Resume mis correos", name: null });
    expect(error).toHaveBeenCalledWith("Error al crear tarea: La expresión cron no es válida.");
    expect(document.querySelector("textarea")?.value).toBe("Resume mis correos");

    fail = false;
    await act(async () => byText("Crear")!.click());
    await flush();
    expect(success).toHaveBeenCalledWith("Tarea creada");
    expect(document.querySelector("[role=dialog]")).toBeNull();
    expect(document.querySelector("li[data-task-id=n]")?.textContent).toContain("Cada 15 minutos");
  });
});

describe("scheduler store changes", () => {
  it("edits, switches and deletes with the back end's argument keys, reloading after each", async () => {
    vi.spyOn(toast, "success").mockImplementation(() => 1);
    const fake = installFakeBridge({ scheduler_cron_list: () => [task("a")] });
    const store = useSchedulerStore.getState();
    await store.update("a", { name: "  ", cronExpr: "0 9 * * 1", message: "Hola" });
    await store.toggle(task("a", { enabled: true }));
    await store.remove("a");
    const changes = fake.calls.filter((c) => c.cmd !== "scheduler_cron_list");
    expect(changes).toEqual([
      { cmd: "scheduler_cron_update", args: { id: "a", name: null, cronExpr: "0 9 * * 1", message: "Hola" } },
      { cmd: "scheduler_cron_set_enabled", args: { id: "a", enabled: false } },
      { cmd: "scheduler_cron_delete", args: { id: "a" } },
    ]);
    expect(fake.calls.filter((c) => c.cmd === "scheduler_cron_list")).toHaveLength(3);
  });

  it.each([
    ["update", (s: ReturnType<typeof useSchedulerStore.getState>) => s.update("a", { name: "", cronExpr: "x", message: "m" }), "scheduler_cron_update", "Error al actualizar tarea: boom"],
    ["toggle", (s: ReturnType<typeof useSchedulerStore.getState>) => s.toggle(task("a", { enabled: false })), "scheduler_cron_set_enabled", "Error al cambiar estado: boom"],
    ["remove", (s: ReturnType<typeof useSchedulerStore.getState>) => s.remove("a"), "scheduler_cron_delete", "Error al eliminar tarea: boom"],
  ])("a failed %s shows its toast and keeps the list", async (_name, run, cmd, text) => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    const fake = installFakeBridge({ scheduler_cron_list: () => [task("a")], [cmd]: failWith("boom") });
    await useSchedulerStore.getState().load();
    expect(await run(useSchedulerStore.getState())).toBe(false);
    expect(error).toHaveBeenCalledWith(text);
    expect(useSchedulerStore.getState().tasks.map((t) => t.id)).toEqual(["a"]);
    expect(useSchedulerStore.getState().busy.a).toBeUndefined();
    expect(fake.calls.filter((c) => c.cmd === "scheduler_cron_list")).toHaveLength(1);
  });

  it("deletes only after confirmation in the view", async () => {
    vi.spyOn(toast, "success").mockImplementation(() => 1);
    const fake = installFakeBridge({ scheduler_cron_list: () => [task("a")] });
    await mount();
    const trigger = document.querySelector('button[aria-label^="Más opciones"]') as HTMLButtonElement;
    await act(async () => {
      trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, ctrlKey: false, pointerType: "mouse" }));
    });
    const item = [...document.querySelectorAll("[role=menuitem]")].find((m) => m.textContent === "Eliminar") as HTMLElement;
    await act(async () => item.click());
    expect(fake.calls.some((c) => c.cmd === "scheduler_cron_delete")).toBe(false);
    expect(document.querySelector("[role=alertdialog]")?.textContent).toContain('Se eliminará la tarea "Tarea a"');
    await act(async () => byText("Eliminar")!.click());
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "scheduler_cron_delete")).toEqual([{ cmd: "scheduler_cron_delete", args: { id: "a" } }]);
  });
});
