import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { SurveyReminderDialog } from "@/features/shell/SurveyReminder";
import { failWith, installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("the survey reminder's button", () => {
  it.each([
    ["the survey opened", 1, 0, () => null],
    ["the survey could not be opened", 0, 1, failWith("Failed to open URL: no browser")],
  ])("%s: marked as shown %d time(s), error toasts %d; the dialog closes", async (_, stamps, errors, open) => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const toastError = vi.spyOn(toast, "error").mockImplementation(() => 1);
    const bridge = installFakeBridge({ open_url_in_browser: open });
    const updateConfig = vi.fn(async () => undefined);
    const onClose = vi.fn();
    const host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root!.render(<SurveyReminderDialog open loaded updateConfig={updateConfig} onClose={onClose} />));
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Abrir encuesta")!;
    await act(async () => button.click());
    expect(bridge.calls.filter((c) => c.cmd === "open_url_in_browser")).toHaveLength(1);
    expect(updateConfig).toHaveBeenCalledTimes(stamps);
    expect(toastError).toHaveBeenCalledTimes(errors);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
