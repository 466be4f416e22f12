import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  TEAM_COLOURS, chatPaneTitle, chatTitle, initialsOf, messageBodyText, messageText, ragStateOf, ragTooltip, shownChannels, shownChats, shownTeams,
  teamColour, teamInitials, type SidebarChoice, type TeamWithChannels, type TeamsChat,
} from "@/features/teams/teamsModel";
import { rowOffsets, rowsInBand } from "@/features/teams/measuredRows";
import { MESSAGE_PAGE_SIZE, useTeamsStore } from "@/features/teams/teamsStore";
import { requestUserPhoto, usePhotoStore } from "@/features/teams/useUserPhoto";
import { failWith, installFakeBridge } from "./fakeBridge";

const chat = (id: string, extra: Partial<TeamsChat> = {}): TeamsChat => ({
  id, chat_type: "group", topic: null, members: [], last_message_preview: null, include_in_rag: false, message_count: 0, messages_with_embeddings: 0, ...extra,
});
const choice = (extra: Partial<SidebarChoice> = {}): SidebarChoice => ({ selectedChatType: new Set(), selectedEmbeddingsStatus: new Set(), sortBy: "recent", sortOrder: "desc", ...extra });
const counted = (message_count: number, messages_with_embeddings: number, include_in_rag = false) => ({ message_count, messages_with_embeddings, include_in_rag });

describe("Teams titles and initials", () => {
  it("names a chat by topic, else by the other members (three in the sidebar, all in the pane), else 'Chat'", () => {
    const members = ["Ana Pérez", "Vaz", "Zuze", "Iker", "Olga"];
    expect(chatTitle(chat("a", { members }), "Ana Pérez")).toBe("Vaz, Zuze, Iker");
    expect(chatPaneTitle(chat("a", { members }), "Ana Pérez")).toBe("Vaz, Zuze, Iker, Olga");
    expect(chatTitle(chat("a", { members, topic: "Claustro" }), "Ana Pérez")).toBe("Claustro");
    expect(chatTitle(chat("a", { members, topic: "  " }), "Ana Pérez")).toBe("Vaz, Zuze, Iker");
    expect(chatTitle(chat("a", { members: ["Ana Pérez"] }), "Ana Pérez")).toBe("Chat");
    expect(chatPaneTitle(chat("a", { members: [] }), null)).toBe("Chat");
  });

  it.each([
    ["Vaz, Zuze", "VZ"],
    ["Ana Pérez López", "AP"],
    ["Ñandú", "ÑA"],
    ["  ,  ", "?"],
    ["", "?"],
    ["élan,vital", "ÉV"],
  ])("initials of the chat or author %j are %j", (name, expected) => {
    expect(initialsOf(name)).toBe(expected);
  });

  it("splits team names at blanks only, so a comma stays inside a word", () => {
    expect(teamInitials("  Física, Química ")).toBe("FQ");
    expect(teamInitials("Dirección,General")).toBe("DI");
    expect(teamInitials("")).toBe("?");
  });

  it("gives a team the colour of its name's 32-bit hash, the same every time", () => {
    // "ab": h = 97, then 98 + (97 << 5) - 97 = 3105 → 3105 mod 8 = 1 (purple).
    expect(teamColour("ab")).toBe(TEAM_COLOURS[1]);
    // Long names overflow 32 bits and turn negative; the absolute value still picks one of the eight.
    const long = "Departamento de Matemáticas y Ciencias Naturales";
    expect(TEAM_COLOURS).toContain(teamColour(long));
    expect(teamColour(long)).toBe(teamColour(long));
  });
});

describe("Teams indexing mark", () => {
  it.each([
    [counted(10, 9), "indexed", "9 mensajes con búsqueda por significado"],
    [counted(10, 8), "pending", "Sin búsqueda por significado"],
    [counted(0, 0, true), "empty", "Sin mensajes"],
    [counted(5, 0, true), "pending", "Sin búsqueda por significado"],
    [counted(5, 0, false), "off", "Sin búsqueda por significado"],
  ] as const)("%j is %s", (item, state, tip) => {
    expect(ragStateOf(item)).toBe(state);
    expect(ragTooltip(item, "chat")).toBe(tip);
  });

  it("tells a channel's message count when its embeddings are missing", () => {
    expect(ragTooltip(counted(7, 2), "channel")).toBe("Sin búsqueda por significado (7 mensajes)");
  });
});

describe("Teams sidebar filters and order", () => {
  const chats = [
    chat("new", { topic: "Zeta", message_count: 3, chat_type: "oneOnOne" }),
    chat("mid", { topic: "alfa", message_count: 10, messages_with_embeddings: 10 }),
    chat("old", { members: ["Beto", "Ana Pérez"], message_count: 1 }),
  ];
  const ids = (list: TeamsChat[]) => list.map((c) => c.id);

  it("keeps the delivered (most recent first) order, and reverses it for ascending", () => {
    expect(ids(shownChats(chats, "", choice()))).toEqual(["new", "mid", "old"]);
    expect(ids(shownChats(chats, "", choice({ sortOrder: "asc" })))).toEqual(["old", "mid", "new"]);
  });

  it("orders by name (topic, else all members) and by activity, descending reversing both", () => {
    expect(ids(shownChats(chats, "", choice({ sortBy: "name", sortOrder: "asc" })))).toEqual(["mid", "old", "new"]);
    expect(ids(shownChats(chats, "", choice({ sortBy: "name" })))).toEqual(["new", "old", "mid"]);
    expect(ids(shownChats(chats, "", choice({ sortBy: "activity" })))).toEqual(["mid", "new", "old"]);
  });

  it("filters by title text, type and indexing state", () => {
    expect(ids(shownChats(chats, "BETO", choice(), "Ana Pérez"))).toEqual(["old"]);
    expect(ids(shownChats(chats, "ana", choice(), "Ana Pérez"))).toEqual([]);
    expect(ids(shownChats(chats, "", choice({ selectedChatType: new Set(["oneOnOne"]) })))).toEqual(["new"]);
    expect(ids(shownChats(chats, "", choice({ selectedEmbeddingsStatus: new Set(["indexed"]) })))).toEqual(["mid"]);
    expect(ids(shownChats(chats, "", choice({ selectedEmbeddingsStatus: new Set(["not-indexed"]) })))).toEqual(["new", "old"]);
  });

  it("shows teams matching by their own or a channel's name; sorts channels by name only for that key", () => {
    const channel = (id: string, name: string, n = 0) => ({ id, team_id: "t", display_name: name, include_in_rag: false, message_count: n, messages_with_embeddings: n });
    const teams: TeamWithChannels[] = [
      { id: "t1", display_name: "Claustro", channels: [channel("c1", "General"), channel("c2", "Actas", 4)] },
      { id: "t2", display_name: "Biología", channels: [] },
    ];
    expect(shownTeams(teams, "actas").map((t) => t.id)).toEqual(["t1"]);
    expect(shownTeams(teams, "bio").map((t) => t.id)).toEqual(["t2"]);
    expect(shownChannels(teams[0], choice()).map((c) => c.id)).toEqual(["c1", "c2"]);
    expect(shownChannels(teams[0], choice({ sortBy: "name", sortOrder: "asc" })).map((c) => c.id)).toEqual(["c2", "c1"]);
    expect(shownChannels(teams[0], choice({ selectedEmbeddingsStatus: new Set(["indexed"]) })).map((c) => c.id)).toEqual(["c2"]);
  });
});

describe("Teams message text", () => {
  it("reads the whole text of an HTML body, keeping breaks and decoding entities, and nothing of its markup", () => {
    const html = '<div><p onclick="alert(1)">Hola&nbsp;equipo &amp; familias</p><p>Segunda<br>línea</p><script>bad()</script><img src="https://tracker.example/p.gif"></div>';
    expect(messageBodyText(html)).toBe("Hola equipo & familias\nSegunda\nlínea");
  });

  it("prefers the full body over the 200-character preview, then the preview, then the empty texts", () => {
    const long = "x".repeat(300);
    expect(messageText({ body_preview: long.slice(0, 200), body_content: `<p>${long}</p>` }, false)).toBe(long);
    expect(messageText({ body_preview: "solo vista previa", body_content: null }, false)).toBe("solo vista previa");
    expect(messageText({ body_preview: "", body_content: "<p> </p>" }, false)).toBe("(mensaje vacío)");
    expect(messageText({ body_preview: "", body_content: null }, true)).toBe("(mensaje vacío)");
  });
});

describe("Teams message windowing", () => {
  it("places rows by measured heights, estimating the rest, and finds the rows of a band", () => {
    const offsets = rowOffsets(["a", "b", "c", "d"], new Map([["b", 200]]), 50);
    expect(offsets).toEqual([0, 50, 250, 300, 350]);
    expect(rowsInBand(offsets, 0, 40)).toEqual([0, 1]);
    expect(rowsInBand(offsets, 60, 260)).toEqual([1, 3]);
    expect(rowsInBand(offsets, 400, 900)).toEqual([3, 4]);
    expect(rowsInBand([0], 0, 100)).toEqual([0, 0]);
  });
});

const initial = useTeamsStore.getState();
beforeEach(() => useTeamsStore.setState({ ...initial }, true));
afterEach(() => delete window.__LUMORA__);

describe("TeamsStore", () => {
  const msg = (id: string) => ({ id, from_user_id: null, from_user_name: "Vaz", body_preview: id, body_content: null, created_date_time: "2026-12-01T10:00:00Z", source_name: "General" });

  it("sends only the id of the narrowest selection and stores the answer oldest first", async () => {
    const fake = installFakeBridge({ teams_get_messages: () => [msg("3"), msg("2"), msg("1")] });
    const store = useTeamsStore.getState();
    store.selectChannel("c1", "t1");
    await store.loadMessagesForSelection();
    store.selectTeam("t1");
    await store.loadMessagesForSelection();
    store.selectChat("x");
    await store.loadMessagesForSelection();
    expect(fake.calls.map((c) => c.args)).toEqual([
      { teamIds: null, channelIds: ["c1"], chatIds: null, page: 0, pageSize: MESSAGE_PAGE_SIZE },
      { teamIds: ["t1"], channelIds: null, chatIds: null, page: 0, pageSize: MESSAGE_PAGE_SIZE },
      { teamIds: null, channelIds: null, chatIds: ["x"], page: 0, pageSize: MESSAGE_PAGE_SIZE },
    ]);
    expect(useTeamsStore.getState()).toMatchObject({ selectedTeamId: null, selectedChannelId: null, selectedChatId: "x" });
    expect(useTeamsStore.getState().messages.map((m) => m.id)).toEqual(["1", "2", "3"]);
  });

  it("drops the answer of a selection already left, and empties the list when a load fails", async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    const fake = installFakeBridge({ teams_get_messages: (a) => new Promise((r) => (answers[(a.chatIds as string[])[0]] = r)) });
    const store = useTeamsStore.getState();
    store.selectChat("A");
    const first = store.loadMessagesForSelection();
    store.selectChat("B");
    const second = store.loadMessagesForSelection();
    answers.B([msg("b")]);
    await second;
    answers.A([msg("a")]);
    await first;
    expect(useTeamsStore.getState().messages.map((m) => m.id)).toEqual(["b"]);
    fake.handlers.teams_get_messages = failWith("Database error: locked");
    await store.loadMessagesForSelection();
    expect(useTeamsStore.getState()).toMatchObject({ messages: [], messagesLoading: false });
  });

  it("records a failed list load as the error, while a refresh failure leaves it alone", async () => {
    const fake = installFakeBridge({ teams_get_chats: failWith("Database error: no such table") });
    await useTeamsStore.getState().loadChats();
    expect(useTeamsStore.getState()).toMatchObject({ error: "Error de la base de datos. Detalle: no such table", loading: false });
    fake.handlers.teams_get_teams = failWith("later failure");
    await useTeamsStore.getState().refreshTeams();
    expect(useTeamsStore.getState().error).toBe("Error de la base de datos. Detalle: no such table");
  });

  it("keeps at most one chat type and one indexing state; the chosen one again clears it", () => {
    const store = useTeamsStore.getState();
    store.toggleChatType("group");
    store.toggleChatType("oneOnOne");
    expect([...useTeamsStore.getState().selectedChatType]).toEqual(["oneOnOne"]);
    store.toggleChatType("oneOnOne");
    expect(useTeamsStore.getState().hasActiveFilters()).toBe(false);
  });
});

describe("Teams user photos", () => {
  beforeEach(() => usePhotoStore.setState({ photos: {} }, true));
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it("asks once per user, for avatars drawn together and later, and never again after a failure", async () => {
    const fake = installFakeBridge({
      teams_get_user_photo: (a) => {
        if (a.userId === "u-fail") throw "Failed to get user photo: 500";
        return a.userId === "u-remote" ? "https://example.com/p.png" : "data:image/png;base64,AAAA";
      },
    });
    requestUserPhoto("u1");
    requestUserPhoto("u1");
    requestUserPhoto("u-fail");
    requestUserPhoto("u-remote");
    await settle();
    requestUserPhoto("u1");
    requestUserPhoto("u-fail");
    await settle();
    expect(fake.calls.map((c) => c.args.userId)).toEqual(["u1", "u-fail", "u-remote"]);
    // Only inline images are kept: a remote address would make the page reach out.
    expect(usePhotoStore.getState().photos).toEqual({ u1: "data:image/png;base64,AAAA", "u-fail": null, "u-remote": null });
  });
});
