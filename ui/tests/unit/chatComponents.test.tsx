import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { TooltipProvider } from "@/components/ui/menu";
import { ApprovalPreview, hasApprovalPreview, ToolApprovalButtons } from "@/features/chat/ToolApproval";
import { MarkdownContent, preloadMarkdown } from "@/features/chat/MarkdownContent";
import { schemaType } from "@/features/chat/ToolsPopover";
import { MessageView } from "@/features/chat/MessageView";
import { messageFromRow } from "@/features/chat/threadParts";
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

describe("stored answers as the thread shows them again", () => {
  const row = (metadata: unknown, content = "") => messageFromRow({ id: 9, role: "assistant", content, created_at: 1_700_000_000, metadata: JSON.stringify(metadata) });
  const failedRead = {
    name: "read_file", stage: "error", arguments: JSON.stringify({ path: "/etc/shadow" }),
    errorMessage: JSON.stringify({ error: true, message: "La ruta «/etc/shadow» está fuera de las carpetas permitidas." }),
  };

  it.each([
    ["a failed turn with nothing streamed shows its sentence where the answer would be",
      { parts: [], status: "error", error: "Error al procesar la respuesta del modelo: The server had an error while processing your request." },
      ["Error al procesar la respuesta del modelo."], ["Se produjo un error inesperado", "The server had"]],
    ["an older failed row without its sentence still says the answer failed",
      { parts: [], status: "error" }, ["No se pudo completar la respuesta."], []],
    ["a refused call keeps its badge",
      { parts: [{ type: "tool-call", id: "c1", name: "fs_write_file", stage: "complete", iteration: 0, approvalDecision: "reject" }] },
      ["Rechazado"], ["Confirmar:"]],
    ["a call allowed for the turn keeps its badge, also from the stored tool calls",
      { tool_calls: [{ id: "c2", name: "shell_exec", stage: "complete", approval_decision: "allow_turn" }] },
      ["Permitido (turno)"], []],
    ["a failed call's box shows the tool's message, not its JSON",
      { parts: [{ type: "tool-call", id: "c3", iteration: 0, ...failedRead }], status: "error", error: "El modelo no generó una respuesta." },
      ["La ruta «/etc/shadow» está fuera de las carpetas permitidas.", "El modelo no generó una respuesta."], ["{", "\"error\""]],
  ])("%s", (_name, metadata, shown, absent) => {
    const text = render(<MessageView message={row(metadata)} />).textContent ?? "";
    for (const t of shown) expect(text).toContain(t);
    for (const t of absent) expect(text).not.toContain(t);
  });
});
