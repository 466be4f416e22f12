import { beforeEach, describe, expect, it, vi } from "vitest";
import { ModalManager } from "@/features/notifications/modalManager";
import { resetNativeCooldowns, sendNativeNotification } from "@/features/notifications/nativeNotifications";
import { RETENTION_MS, STORAGE_KEY, useNotificationStore } from "@/features/notifications/notificationStore";
import { groupNotifications, relativeTime } from "@/features/notifications/notificationTime";
import { installFakeBridge } from "./fakeBridge";

const store = () => useNotificationStore.getState();
const stored = () => JSON.parse(localStorage.getItem(STORAGE_KEY) ?? "null");

beforeEach(() => {
  localStorage.clear();
  useNotificationStore.setState({ notifications: [], activeTaskIds: new Set() });
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

describe("NotificationStore", () => {
  it("adds entries first, unread, with an id and a time, and stores them without progress and inactive", () => {
    store().addNotification({ type: "task_started", title: "A", message: "a", taskId: "t1", isActive: true, progress: { current: 1, total: 4, percentage: 25 } });
    store().addNotification({ type: "info", title: "B", message: "b" });
    expect(store().notifications.map((n) => n.title)).toEqual(["B", "A"]);
    expect(store().notifications[1]).toMatchObject({ read: false, isActive: true, progress: { percentage: 25 } });
    expect(stored()[1]).not.toHaveProperty("progress");
    expect(stored()[1].isActive).toBe(false);
  });

  it.each([
    [{ progress: { current: 2, total: 4, percentage: 50 } }, false],
    [{ message: "m" }, false],
    [{ type: "task_completed" }, true],
    [{ isActive: false }, true],
    [{ isActive: true }, false],
  ])("updateByTaskId %j writes storage: %s", (changes, writes) => {
    store().addNotification({ type: "task_started", title: "A", message: "a", taskId: "t1", isActive: true });
    const before = localStorage.getItem(STORAGE_KEY);
    store().updateByTaskId("t1", { ...changes, timestamp: 123 });
    expect(store().notifications[0]).toMatchObject(changes);
    expect(localStorage.getItem(STORAGE_KEY) !== before).toBe(writes);
  });

  it("loads only entries younger than seven days, all inactive and without progress", () => {
    const now = Date.now();
    localStorage.setItem(STORAGE_KEY, JSON.stringify([
      { id: "new", timestamp: now - 6 * 86_400_000, read: false, type: "info", title: "six days", message: "", isActive: true, progress: { current: 1, total: 2, percentage: 50 } },
      { id: "old", timestamp: now - RETENTION_MS - 1000, read: false, type: "info", title: "eight days", message: "" },
    ]));
    store().markTaskActive("x");
    store().loadFromStorage();
    expect(store().notifications.map((n) => n.id)).toEqual(["new"]);
    expect(store().notifications[0].isActive).toBe(false);
    expect(store().notifications[0]).not.toHaveProperty("progress");
    expect(store().activeTaskIds.size).toBe(0);
  });

  it("an unreadable storage starts empty", () => {
    localStorage.setItem(STORAGE_KEY, "{not json");
    store().loadFromStorage();
    expect(store().notifications).toEqual([]);
  });

  it("removing a task's entry stops the task counting as active; clearAll empties both", () => {
    const id = store().addNotification({ type: "task_started", title: "A", message: "", taskId: "t1" });
    store().markTaskActive("t1");
    store().markTaskActive("t2");
    expect(store().hasNotificationForTask("t1")).toBe(true);
    store().removeNotification(id);
    expect([store().hasActiveTask("t1"), store().hasActiveTask("t2")]).toEqual([false, true]);
    store().addNotification({ type: "info", title: "B", message: "" });
    store().markAllAsRead();
    expect(store().notifications.every((n) => n.read)).toBe(true);
    store().clearAll();
    expect([store().notifications.length, store().activeTaskIds.size, stored()]).toEqual([0, 0, []]);
  });
});

describe("notification centre time", () => {
  const now = new Date(2026, 11, 17, 12, 0, 0);
  const at = (days: number, hours = 0, minutes = 0) => new Date(2026, 11, 17 - days, 12 - hours, 0 - minutes).getTime();

  it.each([
    [at(0, 0, 0) + 30_000, "Ahora"],
    [at(0, 0, 5), "Hace 5m"],
    [at(0, 3), "Hace 3h"],
    [at(1), "Ayer"],
    [at(3), "Hace 3d"],
    [at(10), "7 dic"],
  ])("relative time of %d", (ts, expected) => {
    expect(relativeTime(Math.min(ts, now.getTime()), now.getTime()).replace(".", "")).toBe(expected);
  });

  it("groups as Hoy, Ayer, Esta semana, Anterior, leaving out empty groups and keeping store order", () => {
    const entries = [at(0, 1), at(0, 2), at(1, 1), at(6), at(8)].map((timestamp, i) => ({ id: String(i), timestamp, read: false, type: "info", title: "", message: "" }));
    const groups = groupNotifications(entries, now);
    expect(groups.map((g) => [g.label, g.entries.map((e) => e.id)])).toEqual([
      ["Hoy", ["0", "1"]], ["Ayer", ["2"]], ["Esta semana", ["3"]], ["Anterior", ["4"]],
    ]);
    expect(groupNotifications(entries.slice(3, 4), now).map((g) => g.label)).toEqual(["Esta semana"]);
  });
});

describe("native notifications", () => {
  it("throttles a key for 60 s unless forced", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const fake = installFakeBridge({ "plugin:notification|is_permission_granted": () => true });
    resetNativeCooldowns();
    const sent = () => fake.calls.filter((c) => c.cmd === "plugin:notification|notify").length;
    await sendNativeNotification("k", "Lumora", "uno");
    vi.advanceTimersByTime(30_000);
    await sendNativeNotification("k", "Lumora", "dos");
    expect(sent()).toBe(1);
    await sendNativeNotification("k", "Lumora", "tres", { force: true });
    await sendNativeNotification("other", "Lumora", "cuatro");
    expect(sent()).toBe(3);
    vi.advanceTimersByTime(60_000);
    await sendNativeNotification("k", "Lumora", "cinco");
    expect(sent()).toBe(4);
    expect(fake.calls.at(-1)?.args).toEqual({ options: { title: "Lumora", body: "cinco" } });
    vi.useRealTimers();
  });
});

describe("ModalManager", () => {
  it("stacks z-indexes by 10 from 10000 and keeps each modal's own when others leave", () => {
    expect(ModalManager.register("a")).toBe(10000);
    expect(ModalManager.register("b")).toBe(10010);
    expect(ModalManager.register("a")).toBe(10000);
    ModalManager.unregister("a");
    expect(ModalManager.getZIndex("b")).toBe(10010);
    expect(ModalManager.getZIndex("a")).toBe(10000);
    expect(ModalManager.register("c")).toBe(10010);
    ModalManager.unregister("b");
    ModalManager.unregister("c");
    ModalManager.unregister("c");
    expect(ModalManager.openModals()).toEqual([]);
  });
});
