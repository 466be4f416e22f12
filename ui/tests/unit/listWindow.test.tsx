import { afterEach, describe, expect, it } from "vitest";
import { rowsInView } from "@/lib/listWindow";
import { useChatStore } from "@/features/chat/chatStore";
import { ThreadSidebar } from "@/features/chat/ThreadSidebar";
import type { ChatThread } from "@/features/chat/types";
import { installFakeBridge } from "./fakeBridge";
import { clearView, flush, mountView } from "./viewHarness";

afterEach(clearView);

describe("rows of a list in view", () => {
  it.each([
    // top of the list in view, view height, pitch, rows, overscan -> [start, end)
    [0, 340, 34, 1000, 0, [0, 10]],
    [0, 340, 34, 1000, 5, [0, 15]],
    [-3400, 340, 34, 1000, 5, [95, 115]], // scrolled 100 rows down
    [200, 340, 34, 1000, 0, [0, 5]], // the list starts below a header
    [-34_000, 340, 34, 1000, 4, [996, 1000]], // at the very end
    [900, 340, 34, 1000, 2, [0, 0]], // the list is below the view
    [0, 340, 34, 0, 3, [0, 0]],
  ])("top %d, view %d, pitch %d, %d rows, overscan %d", (top, view, pitch, count, overscan, expected) => {
    expect(rowsInView(top, view, pitch, count, overscan)).toEqual(expected);
  });
});

describe("the conversation list", () => {
  it("draws only the entries near the view out of thousands", async () => {
    const threads: ChatThread[] = Array.from({ length: 3000 }, (_, i) => ({ id: i + 1, title: `Conversación ${i + 1}`, created_at: 1, updated_at: 3000 - i, source: "user", scheduled_task_id: null }));
    installFakeBridge({ get_chat_threads: () => threads });
    useChatStore.setState({ threads, currentThread: null });
    mountView(<ThreadSidebar onHide={() => undefined} />);
    await flush();
    const drawn = document.querySelectorAll("[data-thread-id]");
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn[0].textContent).toContain("Conversación 1");
    // The header still counts every conversation.
    expect(document.body.textContent).toContain("(3000)");
  });
  it("each conversation is one Tab stop, and Supr on it asks to delete it", async () => {
    const threads: ChatThread[] = Array.from({ length: 20 }, (_, i) => ({ id: i + 1, title: `Conversación ${i + 1}`, created_at: 1, updated_at: 20 - i, source: "user", scheduled_task_id: null }));
    installFakeBridge({ get_chat_threads: () => threads });
    useChatStore.setState({ threads, currentThread: null });
    mountView(<ThreadSidebar onHide={() => undefined} />);
    await flush();
    const entries = [...document.querySelectorAll("[data-thread-id]")];
    expect(entries.length).toBe(20);
    for (const entry of entries) {
      const stops = [...entry.querySelectorAll("button")].filter((b) => b.tabIndex >= 0);
      expect(stops).toHaveLength(1);
    }
    entries[0].querySelector("button")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    await flush();
    expect(document.querySelector("[role=alertdialog]")?.textContent).toContain("Eliminar conversación");
  });
});
