import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import EmailView, { OUTLOOK_MAIL_URL, ROW_HEIGHT } from "@/features/email/EmailView";
import { useEmailStore, type ListedEmail } from "@/features/email/emailStore";
import { SEARCH_DELAY_MS } from "@/features/email/useEmailSearch";
import { useSyncStore } from "@/features/sync/syncStore";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { failWith, installFakeBridge } from "./fakeBridge";
import { clearView, click, flush, mountView, text, typeInto, unmountView, wait } from "./viewHarness";

const initial = useEmailStore.getState();
beforeEach(() => useEmailStore.setState({ ...initial }, true));
afterEach(clearView);

const mail = (id: string, extra: Partial<ListedEmail> = {}): ListedEmail => ({
  message_id: id, subject: `Asunto ${id}`, from_name: `Remitente ${id}`, from_email: `${id}@example.com`,
  received_datetime: "2026-12-01T10:00:00Z", is_read: true, importance: "normal", has_attachments: false,
  body_preview: `Vista previa ${id}`, has_embeddings: true, ...extra,
});
const full = (id: string, extra: object = {}) => ({
  message_id: id, subject: `Asunto ${id}`, from_name: "Ana", from_email: "ana@example.com", to_recipients: ["Luis <luis@example.com>", "eva@example.com"],
  cc_recipients: [], received_date: "2026-12-01T10:00:00Z", importance: "normal", has_attachments: false,
  body_content: '<p onclick="x()">Hola</p><script>alert(1)</script><img src="https://tracker.example/p.gif">', body_content_type: "html", web_link: "", ...extra,
});

async function render() {
  mountView(<EmailView />);
  await flush();
}

const type = (value: string) => typeInto(document.querySelector('input[type="search"]'), value);
const setSyncing = (isSyncing: boolean) =>
  act(() => useSyncStore.setState((s) => ({ status: { ...s.status, email: { ...s.status.email, isSyncing } } })));

describe("Email view list", () => {
  it("draws only the rows on screen of a 5,000-message list", async () => {
    const emails = Array.from({ length: 5000 }, (_, i) => mail(`m${i}`));
    installFakeBridge({ email_get_local_emails: () => emails });
    await render();
    const scroll = document.querySelector('[data-testid="email-scroll"]') as HTMLElement;
    expect((scroll.firstElementChild as HTMLElement).style.height).toBe(`${5000 * ROW_HEIGHT}px`);
    const rows = scroll.querySelectorAll("[data-message-id]");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(60);
    expect(text()).toContain("Correos (5000)");
  });

  it("shows sender, subject, preview and indexing state, and reloads when a synchronisation ends", async () => {
    let emails = [mail("a", { has_embeddings: false, has_attachments: true, is_read: false })];
    const fake = installFakeBridge({ email_get_local_emails: () => emails });
    await render();
    expect(text()).toContain("Remitente a");
    expect(text()).toContain("Vista previa a");
    expect(document.querySelector('[data-indexed="false"]')?.getAttribute("aria-label")).toBe("Pendiente de indexar");
    emails = [...emails, mail("b")];
    setSyncing(true);
    setSyncing(false);
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "email_get_local_emails")).toHaveLength(2);
    expect(text()).toContain("Correos (2)");
  });

  it("forgets mail the back end deleted: read again when the view comes back and when e-mail is switched off", async () => {
    let emails = [mail("a"), mail("b")];
    installFakeBridge({ email_get_local_emails: () => emails });
    act(() => useIntegrationsStore.setState({ config: { outlook_enabled: true } }));
    await render();
    expect(text()).toContain("Correos (2)");
    // Switching e-mail off deletes the stored mail.
    emails = [];
    act(() => useIntegrationsStore.setState({ config: { outlook_enabled: false } }));
    await flush();
    expect(text()).toContain("No hay correos");
    // Left and shown again after a synchronisation elsewhere.
    unmountView();
    emails = [mail("c")];
    await render();
    expect(text()).toContain("Correos (1)");
    expect(text()).not.toContain("Remitente a");
  });

  it.each([
    ["an empty mailbox (read once, no reload loop)", () => [], "No hay correos", "Sincroniza para cargar tus correos"],
    ["a failed read", failWith("Failed to get emails: database is locked"), "No se pudieron cargar los correos. Detalle: database is locked", null],
  ])("says why nothing is listed: %s", async (_name, answer, title, hint) => {
    const fake = installFakeBridge({ email_get_local_emails: answer });
    await render();
    await flush();
    expect(text()).toContain(title);
    if (hint) expect(text()).toContain(hint);
    expect(fake.calls.filter((c) => c.cmd === "email_get_local_emails")).toHaveLength(1);
  });

  it("says that no e-mail matches the filters", async () => {
    installFakeBridge({ email_get_local_emails: () => [mail("a")] });
    await render();
    act(() => useEmailStore.getState().toggleReadStatus("unread"));
    expect(text()).toContain("Sin resultados");
    expect(text()).toContain("Ningún correo coincide con los filtros seleccionados");
  });
});

describe("Email reading pane", () => {
  it("opens the clicked e-mail in a frame without script, origin or remote loads", async () => {
    const fake = installFakeBridge({
      email_get_local_emails: () => [mail("a"), mail("b")],
      email_get_content: (a) => full(a.messageId as string, { cc_recipients: ["jefe@example.com"], has_attachments: true, importance: "high" }),
    });
    await render();
    expect(text()).toContain("Ningún correo seleccionado");
    click(document.querySelector('[data-message-id="b"]'));
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: "email_get_content", args: { messageId: "b" } });
    expect(text()).toContain("Para: Luis <luis@example.com>, eva@example.com");
    expect(text()).toContain("CC: jefe@example.com");
    expect(text()).toContain("Este correo tiene adjuntos");
    expect(document.querySelector('[aria-label="Importancia alta"]')).not.toBeNull();
    const frame = document.querySelector("iframe") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    const doc = frame.getAttribute("srcdoc")!;
    expect(doc).toContain("<p>Hola</p>");
    expect(doc).not.toMatch(/script>|onclick|tracker\.example/);
  });

  it("opens Outlook on the web's mail page when the e-mail has no link, and pins the e-mail once", async () => {
    const fake = installFakeBridge({ email_get_local_emails: () => [mail("a")], email_get_content: () => full("a") });
    await render();
    click(document.querySelector('[data-message-id="a"]'));
    await flush();
    click([...document.querySelectorAll("button")].find((b) => b.textContent === "Abrir en Outlook")!);
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: "open_url_in_browser", args: { url: OUTLOOK_MAIL_URL } });
    click(document.querySelector('[aria-label="Añadir al contexto"]'));
    expect(document.querySelector('[aria-label="Ya en contexto"]')?.hasAttribute("disabled")).toBe(true);
  });

  it("keeps the list usable after a failed message read", async () => {
    installFakeBridge({ email_get_local_emails: () => [mail("a"), mail("b")], email_get_content: failWith("Error al cargar correo: 503") });
    await render();
    click(document.querySelector('[data-message-id="a"]'));
    await flush();
    expect(text()).toContain("Error al cargar correo: 503");
    expect(document.querySelector('[data-message-id="b"]')).not.toBeNull();
    expect(document.querySelector('[aria-label="Cargando correo"]')).not.toBeNull();
  });

  it("moves the selection with the arrow keys", async () => {
    const fake = installFakeBridge({ email_get_local_emails: () => [mail("a"), mail("b"), mail("c")], email_get_content: (a) => full(a.messageId as string) });
    await render();
    const list = document.querySelector('[data-testid="email-scroll"]') as HTMLElement;
    act(() => void list.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    act(() => void list.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    await flush();
    expect(useEmailStore.getState().selectedEmailId).toBe("b");
    expect(fake.calls.filter((c) => c.cmd === "email_get_content").map((c) => c.args.messageId)).toEqual(["a", "b"]);
  });
});

describe("Email search", () => {
  const hit = (id: string, score: number) => ({ message_id: id, from_name: "", from_email: `${id}@example.com`, subject: `Tema ${id}`, content_preview: `texto ${id}`, received_datetime: "2026-12-01T10:00:00Z", score });

  it("searches by words after a pause, by meaning at once when the mode changes, and shows relevance only for meaning", async () => {
    const fake = installFakeBridge({
      email_get_local_emails: () => [mail("a")],
      email_fts_search: () => [hit("x", 7.3), hit("y", 2)],
      email_rag_search: () => [hit("x", 0.856)],
    });
    await render();
    type("presupuesto");
    await wait(SEARCH_DELAY_MS + 50);
    expect(fake.calls.filter((c) => c.cmd === "email_fts_search").map((c) => c.args)).toEqual([{ query: "presupuesto", limit: 50 }]);
    expect(text()).toContain("2 resultados encontrados");
    expect(text()).not.toContain("relevante");
    click([...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent === "Semántico")!);
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "email_rag_search").map((c) => c.args)).toEqual([{ query: "presupuesto", limit: 50 }]);
    expect(text()).toContain("1 resultado encontrado");
    expect(text()).toContain("86% relevante");
  });

  it.each([
    ["only spaces sends nothing", "   ", {}, null],
    ["no hits", "nada", { email_fts_search: () => [] }, "No se encontraron emails"],
    ["a failure", "roto", { email_fts_search: failWith("FTS search failed: no such table") }, "Error en la búsqueda"],
  ])("%s", async (_name, query, handlers, shown) => {
    const fake = installFakeBridge({ email_get_local_emails: () => [mail("a")], ...handlers });
    await render();
    type(query);
    await wait(SEARCH_DELAY_MS + 50);
    if (shown) expect(text()).toContain(shown);
    else {
      expect(fake.calls.some((c) => c.cmd.startsWith("email_") && c.cmd.endsWith("_search"))).toBe(false);
      expect(text()).toContain("Ningún correo seleccionado");
    }
  });

  it("opens a hit, which the reading pane shows once the search is cleared", async () => {
    installFakeBridge({ email_get_local_emails: () => [mail("a")], email_fts_search: () => [hit("x", 1)], email_get_content: () => full("x") });
    await render();
    type("tema");
    await wait(SEARCH_DELAY_MS + 50);
    click(document.querySelector('[data-hit-id="x"]'));
    await flush();
    click(document.querySelector('[aria-label="Limpiar búsqueda"]'));
    expect(document.querySelector("article")?.getAttribute("aria-label")).toBe("Asunto x");
  });
});
