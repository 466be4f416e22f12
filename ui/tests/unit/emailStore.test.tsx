import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { processedEmails, useEmailStore, type ListedEmail } from "@/features/email/emailStore";
import { relevancePercent, rowDate } from "@/features/email/emailFormat";
import { cleanMailHtml, mailFrameDocument } from "@/features/email/emailHtml";
import { failWith, installFakeBridge } from "./fakeBridge";

const initial = useEmailStore.getState();
beforeEach(() => useEmailStore.setState({ ...initial }, true));
afterEach(() => delete window.__LUMORA__);

export const mail = (id: string, extra: Partial<ListedEmail> = {}): ListedEmail => ({
  message_id: id, subject: `Asunto ${id}`, from_name: `Remitente ${id}`, from_email: `${id}@example.com`,
  received_datetime: "2026-12-01T10:00:00Z", is_read: true, importance: "normal", has_attachments: false,
  body_preview: `Vista previa ${id}`, has_embeddings: true, ...extra,
});

describe("EmailStore loading", () => {
  it("asks for one page of 50 and knows whether it was full", async () => {
    const fake = installFakeBridge({ email_get_local_emails: () => Array.from({ length: 50 }, (_, i) => mail(`m${i}`)) });
    await useEmailStore.getState().loadEmails();
    expect(fake.calls[0]).toEqual({ cmd: "email_get_local_emails", args: { limit: 50 } });
    expect(useEmailStore.getState()).toMatchObject({ totalCount: 50, hasMore: true, loading: false, error: null });
    fake.handlers.email_get_local_emails = () => [mail("a")];
    await useEmailStore.getState().loadEmails();
    expect(useEmailStore.getState()).toMatchObject({ totalCount: 1, hasMore: false });
  });

  it("keeps the previous list on a failed load and marks the failure as the list's", async () => {
    const fake = installFakeBridge({ email_get_local_emails: () => [mail("a")] });
    await useEmailStore.getState().loadEmails();
    fake.handlers.email_get_local_emails = failWith("Failed to get emails: disk I/O error");
    await useEmailStore.getState().loadEmails();
    expect(useEmailStore.getState()).toMatchObject({ error: "No se pudieron cargar los correos. Detalle: disk I/O error", listFailed: true, loading: false });
    expect(useEmailStore.getState().emails).toHaveLength(1);
  });

  it("reads the selected e-mail by its Graph id and drops an answer for an e-mail no longer selected", async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    const fake = installFakeBridge({ email_get_content: (a) => new Promise((r) => (answers[a.messageId as string] = r)) });
    const store = useEmailStore.getState();
    const first = store.selectEmail("A");
    const second = store.selectEmail("B");
    expect(fake.calls.map((c) => c.args)).toEqual([{ messageId: "A" }, { messageId: "B" }]);
    answers.B({ message_id: "B", subject: "segundo" });
    await second;
    answers.A({ message_id: "A", subject: "primero" });
    await first;
    expect(useEmailStore.getState().selectedEmail?.subject).toBe("segundo");
    expect(useEmailStore.getState().loadingEmail).toBe(false);
  });

  it("reports a failed message read without hiding the list, and clears it with the next selection", async () => {
    const fake = installFakeBridge({ email_get_content: failWith("Error al cargar correo: 404") });
    await useEmailStore.getState().selectEmail("A");
    expect(useEmailStore.getState()).toMatchObject({ error: "Error al cargar correo: 404", listFailed: false, loadingEmail: false, selectedEmail: null });
    fake.handlers.email_get_content = () => ({ message_id: "B" });
    await useEmailStore.getState().selectEmail("B");
    expect(useEmailStore.getState().error).toBeNull();
  });
});

describe("EmailStore filters and sort", () => {
  it("read and attachment filters are single choice, importance is multiple", () => {
    const s = useEmailStore.getState();
    s.toggleReadStatus("read");
    s.toggleReadStatus("unread");
    expect([...useEmailStore.getState().selectedReadStatus]).toEqual(["unread"]);
    s.toggleReadStatus("unread");
    expect(useEmailStore.getState().selectedReadStatus.size).toBe(0);
    s.toggleAttachment("with");
    s.toggleAttachment("without");
    expect([...useEmailStore.getState().selectedAttachment]).toEqual(["without"]);
    s.toggleImportance("high");
    s.toggleImportance("low");
    expect([...useEmailStore.getState().selectedImportance].sort()).toEqual(["high", "low"]);
    expect(useEmailStore.getState().hasActiveFilters()).toBe(true);
    s.clearAllFilters();
    expect(useEmailStore.getState().hasActiveFilters()).toBe(false);
  });

  const emails = [
    mail("a", { is_read: false, importance: "High", has_attachments: true, from_name: "Zoe", subject: "beta", received_datetime: "2026-12-03T00:00:00Z" }),
    mail("b", { importance: null, from_name: "", from_email: "ana@example.com", subject: "Álamo", received_datetime: "2026-12-01T00:00:00Z" }),
    mail("c", { importance: "low", from_name: "Bruno", subject: "carta", received_datetime: "2026-12-02T00:00:00Z" }),
  ];
  const base = { emails, selectedReadStatus: new Set<never>(), selectedImportance: new Set<never>(), selectedAttachment: new Set<never>(), sortBy: "date" as const, sortOrder: "desc" as const };
  it.each([
    ["unread only", { selectedReadStatus: new Set(["unread"]) }, ["a"]],
    ["read only", { selectedReadStatus: new Set(["read"]) }, ["c", "b"]],
    ["high and low importance (case ignored)", { selectedImportance: new Set(["high", "low"]) }, ["a", "c"]],
    ["no importance counts as normal", { selectedImportance: new Set(["normal"]) }, ["b"]],
    ["with attachments", { selectedAttachment: new Set(["with"]) }, ["a"]],
    ["without attachments", { selectedAttachment: new Set(["without"]) }, ["c", "b"]],
    ["date ascending", { sortOrder: "asc" }, ["b", "c", "a"]],
    ["sender: name, else address, in locale order", { sortBy: "sender", sortOrder: "asc" }, ["b", "c", "a"]],
    ["subject in locale order, descending", { sortBy: "subject" }, ["c", "a", "b"]],
  ])("%s", (_name, over, ids) => {
    expect(processedEmails({ ...base, ...(over as object) }).map((e) => e.message_id)).toEqual(ids);
  });
});

describe("mail dates and relevance", () => {
  const now = new Date("2026-12-10T18:00:00");
  it.each([
    ["this morning shows the time", new Date("2026-12-10T08:05:00"), /08:05/],
    ["25 hours ago is yesterday", new Date(now.getTime() - 25 * 3600_000), /^Ayer$/],
    ["three days ago shows the weekday", new Date("2026-12-07T12:00:00"), /^lun/],
    ["older shows day and month", new Date("2026-11-20T12:00:00"), /^20 nov/],
  ])("%s", (_name, when, shown) => {
    expect(rowDate(when.toISOString(), now)).toMatch(shown);
  });

  it.each([
    [0.856, true, 86],
    [0, true, null],
    [1.4, true, null],
    [0.5, false, null],
    [7.3, false, null],
  ])("score %s (semantic %s) reads %s per cent", (score, semantic, percent) => {
    expect(relevancePercent(score, semantic)).toBe(percent);
  });
});

describe("mail body cleaning", () => {
  it.each([
    ["scripts", '<p>hola</p><script>alert(1)</script>', "<p>hola</p>"],
    ["event handlers", '<p onclick="x()" onmouseover="y()">hola</p>', "<p>hola</p>"],
    ["script addresses", '<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ["frames, objects and forms", '<iframe srcdoc="x"></iframe><object data="x"></object><embed src="x"><form action="https://e.com"><input></form>ok', "ok"],
    ["remote images (tracking pixels)", '<img src="https://tracker.example/p.gif?u=1" alt="p">', '<img alt="p">'],
    ["links to other documents and refreshes", '<link rel="alternate" href="https://e.com/a.css"><meta http-equiv="refresh" content="0;url=https://e.com">ok', "ok"],
    ["style with remote addresses", '<p style="background:url(https://e.com/a.png)">x</p>', "<p>x</p>"],
  ])("drops %s", (_name, html, clean) => {
    expect(cleanMailHtml(html)).toBe(clean);
  });

  it("keeps formatting, tables, links and inline images", () => {
    const html = '<table><tbody><tr><td><b>uno</b></td></tr></tbody></table><a href="https://example.com/x">enlace</a><img src="data:image/png;base64,AAAA"><p style="color: red">r</p>';
    expect(cleanMailHtml(html)).toBe(html);
  });

  it("wraps the body with a policy that refuses remote loads, and escapes plain-text bodies", () => {
    const doc = mailFrameDocument("<b>x</b>", "html");
    expect(doc).toContain(`http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:`);
    expect(doc).toContain('<base target="_blank">');
    expect(doc).toContain("<b>x</b>");
    expect(mailFrameDocument("a <b> & c", "text")).toContain("<pre>a &lt;b&gt; &amp; c</pre>");
  });
});
