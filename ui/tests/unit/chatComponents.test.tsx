import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";
import { ApprovalPreview, hasApprovalPreview, ToolApprovalButtons } from "@/features/chat/ToolApproval";
import { MarkdownContent, preloadMarkdown } from "@/features/chat/MarkdownContent";
import { schemaType } from "@/features/chat/ToolsPopover";
import type { ToolCallPart } from "@/features/chat/types";
import { installFakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
let root: Root | null = null;
function render(node: React.ReactNode): HTMLElement {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<TooltipProvider>{node}</TooltipProvider>));
  return host;
}
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const call = (name: string, args: unknown): ToolCallPart => ({ type: "tool-call", id: "c", name, stage: "running", arguments: typeof args === "string" ? args : JSON.stringify(args) });

describe("approvals", () => {
  it("two quick clicks send one answer, and the decision is told once", async () => {
    let release!: () => void;
    const bridge = installFakeBridge({ respond_to_tool_approval: () => new Promise<null>((r) => (release = () => r(null))) });
    const decided = vi.fn();
    const host = render(<ToolApprovalButtons approvalId="a1" decision={null} onDecided={decided} />);
    const allow = [...host.querySelectorAll("button")].find((b) => b.textContent === "Permitir")!;
    const reject = [...host.querySelectorAll("button")].find((b) => b.textContent === "Rechazar")!;
    act(() => { allow.click(); reject.click(); });
    await act(async () => release());
    expect(bridge.calls.filter((c) => c.cmd === "respond_to_tool_approval").map((c) => c.args)).toEqual([{ approvalId: "a1", decision: "allow_once" }]);
    expect(decided).toHaveBeenCalledWith("allow_once");
  });

  it.each([
    ["shell_exec", { command: "ls" }, false, ""],
    ["shell_exec", { command: "ls", working_dir: "/tmp" }, true, "Directorio:"],
    ["fs_edit_file", { path: "/a.txt", edits: [{ old_text: "uno", new_text: "dos" }] }, true, "Reemplazaruno"],
    ["fs_edit_file", { path: "/a.txt", old_string: "x" }, true, "\"old_string\""],
    ["fs_write_file", { path: "/a.txt", content: "x".repeat(2100) }, true, "…"],
    ["other_tool", "no es json", true, "no es json"],
  ])("preview of %s", (name, args, offered, expected) => {
    const c = call(name, args);
    expect(hasApprovalPreview(c)).toBe(offered);
    if (offered) expect(render(<ApprovalPreview call={c} />).textContent).toContain(expected);
  });
});

describe("markdown", () => {
  beforeAll(() => preloadMarkdown({ math: true }));
  it("raw HTML is never rendered; math is typeset; a missing citation leaves no badge", () => {
    const host = render(<MarkdownContent text={'Hola <img src=x onerror="alert(1)"> <b>negrita</b> \\(a^2\\) [3]'} />);
    expect(host.querySelector("img")).toBeNull();
    expect(host.querySelector("b")).toBeNull();
    expect(host.querySelector(".katex")).not.toBeNull();
    expect(host.textContent).not.toContain("[3]");
  });
});

describe("tool schemas", () => {
  it.each([
    [{ type: "array", items: { type: "string" } }, "string[]"],
    [{ type: "array" }, "any[]"],
    [{ anyOf: [{ type: "integer" }, { type: "null" }] }, "integer"],
    [{ type: ["string", "number", "null"] }, "string | number"],
    [{}, "any"],
  ])("%j reads %s", (schema, expected) => expect(schemaType(schema as never)).toBe(expected));
});
