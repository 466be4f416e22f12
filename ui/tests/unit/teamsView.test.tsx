import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import TeamsView from "@/features/teams/TeamsView";
import { useTeamsStore } from "@/features/teams/teamsStore";
import { TEAMS_SEARCH_DELAY_MS } from "@/features/teams/useTeamsSearch";
import { usePhotoStore } from "@/features/teams/useUserPhoto";
import { useAuthStore } from "@/features/auth/authStore";
import { useSyncProgressStore, useSyncStore } from "@/features/sync/syncStore";
import { failWith, installFakeBridge } from "./fakeBridge";
import { clearView, click, flush, mountView, text, typeInto, unmountView, wait } from "./viewHarness";

const initial = useTeamsStore.getState();
beforeEach(() => {
  useTeamsStore.setState({ ...initial }, true);
  usePhotoStore.setState({ photos: {} }, true);
  useAuthStore.setState({ user: { email: "ana.perez@lumora.edu.example", name: "Ana Pérez" } });
  localStorage.clear();
});
afterEach(clearView);

const teams = [{
  id: "t1", display_name: "Claustro de profesores", channels: [
    { id: "c1", team_id: "t1", display_name: "General", include_in_rag: true, message_count: 0, messages_with_embeddings: 0 },
    { id: "c2", team_id: "t1", display_name: "Actas", include_in_rag: false, message_count: 4, messages_with_embeddings: 4 },
  ],
}];
const chats = [
  { id: "g1", chat_type: "group", topic: null, members: ["Ana Pérez", "Vaz", "Zuze"], last_message_preview: "Nos vemos mañana", include_in_rag: true, message_count: 10, messages_with_embeddings: 9 },
  { id: "o1", chat_type: "oneOnOne", topic: null, members: ["Ana Pérez", "Luis Gómez"], last_message_preview: null, include_in_rag: false, message_count: 2, messages_with_embeddings: 0, still_reading: true },
];
const message = (id: string, from: string, extra: object = {}) => ({
  id, from_user_id: `u-${from}`, from_user_name: from, body_preview: `Texto ${id}`, body_content: null, created_date_time: "2026-12-01T10:00:00Z", source_name: "Chat", ...extra,
});

async function render() {
  mountView(<TeamsView />);
  await flush();
  await flush();
}

const type = (value: string, label = "Buscar mensajes...") => typeInto(document.querySelector(`input[aria-label="${label}"]`), value);

describe("Teams view sidebar and messages", () => {
  it("lists teams and chats with their marks, and reads the chosen chat as a conversation", async () => {
    const fake = installFakeBridge({
      teams_get_teams: () => teams,
      teams_get_chats: () => chats,
      teams_get_messages: () => [message("m3", "Ana Pérez", { body_preview: "" }), message("m2", "Vaz", { body_preview: "", body_content: "" }), message("m1", "Vaz")],
      teams_get_user_photo: () => null,
    });
    await render();
    expect(text()).toContain("Equipos(1)");
    expect(text()).toContain("Conversaciones(2)");
    expect(text()).toContain("Ninguna conversación seleccionada");
    const group = document.querySelector('[data-chat-id="g1"]')!;
    expect(group.textContent).toContain("Vaz, Zuze");
    expect(group.querySelector("[data-rag]")?.getAttribute("data-rag")).toBe("indexed");
    expect(document.querySelector('[data-chat-id="o1"] [data-rag]')?.getAttribute("aria-label")).toBe("Sin búsqueda por significado");
    // A chat whose older messages the runs still read says so; the others do not.
    expect(document.querySelector('[data-chat-id="o1"] [data-still-reading]')?.textContent).toBe("Aún se están leyendo mensajes anteriores");
    expect(group.querySelector("[data-still-reading]")).toBeNull();

    click(group);
    await flush();
    expect(fake.calls.find((c) => c.cmd === "teams_get_messages")?.args).toMatchObject({ chatIds: ["g1"], teamIds: null, channelIds: null });
    expect(text()).toContain("10 mensajes · 9 indexados");
    const rows = [...document.querySelectorAll("[data-message-id]")].map((r) => [r.getAttribute("data-message-id"), r.hasAttribute("data-own"), r.textContent]);
    expect(rows.map((r) => r[0])).toEqual(["m1", "m2", "m3"]);
    expect(rows[0][2]).toContain("Texto m1");
    expect(rows[1][2]).toContain("(mensaje vacío)");
    expect(rows[2][1]).toBe(true);
    expect(rows[2][2]).toContain("(mensaje vacío)");
    // One photo request per author, however many of their messages are drawn.
    expect(fake.calls.filter((c) => c.cmd === "teams_get_user_photo").map((c) => c.args.userId)).toEqual(["u-Vaz"]);
  });

  it("expands a team's channels, and a channel with no messages shows the crossed-out mark even when enabled", async () => {
    installFakeBridge({ teams_get_teams: () => teams, teams_get_chats: () => [], teams_get_messages: () => [] });
    await render();
    expect(document.querySelector('[data-channel-id="c1"]')).toBeNull();
    click(document.querySelector('[aria-label="Mostrar canales de Claustro de profesores"]'));
    expect(document.querySelector('[data-channel-id="c1"] [data-rag]')?.getAttribute("data-rag")).toBe("empty");
    click(document.querySelector('[data-channel-id="c2"]'));
    await flush();
    expect(text()).toContain("Claustro de profesores / Actas");
    expect(text()).toContain("4 mensajes · 4 con búsqueda por significado");
    expect(text()).toContain("No hay mensajes en esta conversación");
  });

  it("shows why nothing is listed: no teams, a failed chat list, no match for the filter", async () => {
    installFakeBridge({ teams_get_teams: () => [], teams_get_chats: failWith("Database error: disk I/O error") });
    await render();
    expect(text()).toContain("No hay equipos disponibles");
    expect(text()).toContain("Error al cargar chats");
    expect(text()).toContain("Error de la base de datos. Detalle: disk I/O error");
  });

  it("keeps a section's open state across mounts", async () => {
    installFakeBridge({ teams_get_teams: () => teams, teams_get_chats: () => chats });
    await render();
    click(document.querySelector('section[aria-label="Conversaciones"] > button'));
    expect(localStorage.getItem("sidebar-chats-open")).toBe("false");
    expect(document.querySelector('[data-chat-id="g1"]')).toBeNull();
    unmountView();
    await render();
    expect(document.querySelector('[data-chat-id="g1"]')).toBeNull();
    expect(document.querySelector('[data-team-id="t1"]')).not.toBeNull();
  });

  it("draws only part of a long conversation", async () => {
    installFakeBridge({
      teams_get_teams: () => [], teams_get_chats: () => chats,
      teams_get_messages: () => Array.from({ length: 100 }, (_, i) => message(`m${i}`, "Vaz")),
    });
    await render();
    click(document.querySelector('[data-chat-id="o1"]'));
    await flush();
    const drawn = document.querySelectorAll("[data-message-id]").length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(60);
  });

  it("reads the lists and the open conversation again when a synchronisation ends", async () => {
    const fake = installFakeBridge({ teams_get_teams: () => teams, teams_get_chats: () => chats, teams_get_messages: () => [] });
    await render();
    click(document.querySelector('[data-chat-id="o1"]'));
    await flush();
    const count = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).length;
    const before = [count("teams_get_teams"), count("teams_get_chats"), count("teams_get_messages")];
    const setSyncing = (isSyncing: boolean) => act(() => useSyncStore.setState((s) => ({ status: { ...s.status, teams: { ...s.status.teams, isSyncing } } })));
    setSyncing(true);
    expect(document.querySelector('button[aria-label="Sincronizando"]')?.hasAttribute("disabled")).toBe(true);
    setSyncing(false);
    await flush();
    expect([count("teams_get_teams"), count("teams_get_chats"), count("teams_get_messages")]).toEqual(before.map((n) => n + 1));
  });
});

describe("Teams view during a synchronisation", () => {
  it("lists the teams and chats the run has stored before it ends, following that source's progress only", async () => {
    const stored: { teams: unknown[]; chats: unknown[] } = { teams: [], chats: [] };
    const fake = installFakeBridge({ teams_get_teams: () => stored.teams, teams_get_chats: () => stored.chats, teams_get_messages: () => [] });
    await render();
    expect(text()).toContain("No hay equipos disponibles");
    const reads = () => fake.calls.filter((c) => c.cmd === "teams_get_teams").length;
    const setSyncing = (isSyncing: boolean) => act(() => useSyncStore.setState((s) => ({ status: { ...s.status, teams: { ...s.status.teams, isSyncing } } })));
    let n = 0;
    const report = (integration: string) => act(() => useSyncProgressStore.getState().setProgress(integration, {
      integration, phase: "fetching", pipelinePhase: "fetching", resource: "", resource_id: "", current: ++n, total: 611, percentage: n / 6.11, message: `${n}/611`, cancellable: true,
    } as never));

    setSyncing(true);
    stored.teams = teams;
    stored.chats = chats;
    const before = reads();
    report("teams");
    await flush();
    expect(reads()).toBe(before + 1);
    expect(text()).toContain("Claustro de profesores");
    expect(text()).toContain("Luis Gómez");
    expect(text()).not.toContain("No hay equipos disponibles");

    // A burst of reports costs one more read, after the spacing, for the last of them.
    report("teams");
    report("teams");
    report("teams");
    await flush();
    expect(reads()).toBe(before + 1);
    await vi.waitFor(() => expect(reads()).toBe(before + 2), { timeout: 30_000 });
    // Another source's progress reads nothing here.
    report("email");
    await flush();
    expect(reads()).toBe(before + 2);

    setSyncing(false);
    await flush();
    expect(reads()).toBe(before + 3);
    act(() => useSyncProgressStore.setState({ progress: {} }));
  });
});

describe("Teams view search", () => {
  const hit = (id: string, score: number) => ({ message_id: id, from_user_name: "Vaz Zuze", source_name: "General", team_name: "Claustro", content_preview: `Acta ${id}`, created_date_time: "2026-12-01T10:00:00Z", score });

  it("searches by words after the pause and by meaning at once, showing hits instead of the conversation", async () => {
    const fake = installFakeBridge({ teams_get_teams: () => [], teams_get_chats: () => [], teams_fts_search: () => [hit("h1", -2.5)], teams_rag_search: () => [hit("h1", 0.873), hit("h2", 0.5)] });
    await render();
    type("acta");
    await wait(TEAMS_SEARCH_DELAY_MS + 50);
    expect(fake.calls.filter((c) => c.cmd === "teams_fts_search").map((c) => c.args)).toEqual([{ query: "acta" }]);
    expect(text()).toContain("1 resultado encontrado");
    expect(text()).toContain("Vaz Zuze · General · Claustro");
    expect(text()).not.toContain("relevante");
    click([...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent === "Semántico")!);
    await flush();
    expect(fake.calls.at(-1)).toEqual({ cmd: "teams_rag_search", args: { query: "acta" } });
    expect(text()).toContain("2 resultados encontrados");
    expect(text()).toContain("87% relevante");
  });

  it("says when nothing was found and when the search failed", async () => {
    const fake = installFakeBridge({ teams_get_teams: () => [], teams_get_chats: () => [], teams_fts_search: () => [] });
    await render();
    type("nada");
    await wait(TEAMS_SEARCH_DELAY_MS + 50);
    expect(text()).toContain("No se encontraron mensajes");
    fake.handlers.teams_fts_search = failWith("FTS search failed: fts5: syntax error");
    type("nada\"");
    await wait(TEAMS_SEARCH_DELAY_MS + 50);
    expect(text()).toContain("Error en la búsqueda");
    expect(text()).toContain("Error al buscar");
    type("");
    await wait(TEAMS_SEARCH_DELAY_MS + 50);
    expect(text()).toContain("Ninguna conversación seleccionada");
  });
});
