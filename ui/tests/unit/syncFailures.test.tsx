// What the window says when a synchronisation fails or reads only part of its source, for every way a run is
// started: a screen's or a settings tab's button (the command's answer), a run the back end started (the
// scheduler, the folder watcher, the assistant's tool: the pipeline's events) and the assistant's tool box.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { toast } from "sonner";
import { describeSkippedPart, shownText } from "@/lib/backendText";
import { useSyncProgressStore, useSyncStore } from "@/features/sync/syncStore";
import { AutoSyncRoot } from "@/features/sync/AutoSyncRoot";
import { toolErrorText } from "@/features/chat/toolSteps";
import { useIntegrationsStore } from "@/features/integrations/integrationsStore";
import { failWith, installFakeBridge, type FakeBridge } from "./fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const initialSync = useSyncStore.getState();
let root: Root | null = null;

beforeEach(() => {
  useSyncStore.setState({ ...initialSync }, true);
  useSyncProgressStore.setState({ progress: {}, cancelling: {} });
  useIntegrationsStore.setState({ config: { outlook_enabled: true, teams_enabled: true, onenote_enabled: true } });
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  vi.restoreAllMocks();
  delete window.__LUMORA__;
});

function mountRoot() {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<AutoSyncRoot />));
}

const DENIED = "No tienes permiso para ver este contenido de Microsoft 365.";
const UNREACHABLE = "No se pudo contactar con Microsoft 365. Revisa la conexión.";
const SLOW = "El servicio tardó demasiado en responder. Inténtalo de nuevo más tarde.";

// Each kind of failure as the Graph client and the providers word it, and the one line the user reads.
const CLASSES: [string, string, string][] = [
  ["401", "Graph API returned error: 401 Unauthorized - Access token has expired or is not yet valid.",
    "Microsoft 365 rechazó la sesión. Vuelve a iniciar sesión. Detalle: Access token has expired or is not yet valid."],
  ["403 with an OData body", 'Failed to fetch mail folders: 403 Forbidden - {"error":{"code":"ErrorAccessDenied","message":"Access is denied. Check credentials and try again."}}',
    `${DENIED} Detalle: Access is denied. Check credentials and try again.`],
  ["403", "Graph API returned error: 403 Forbidden - Access is denied. Check credentials and try again.",
    `${DENIED} Detalle: Access is denied. Check credentials and try again.`],
  ["403 whose body says nothing", 'Graph API returned error: 403 Forbidden - {"error":{"innerError":{"date":"x"}}}', DENIED],
  ["404", "Graph API returned error: 404 Not Found - The specified object was not found in the store.",
    "No se encontró el contenido en Microsoft 365. Detalle: The specified object was not found in the store."],
  ["429", "Graph API returned error: 429 Too Many Requests - Application is over its MailboxConcurrency limit.",
    "Microsoft 365 recibió demasiadas solicitudes. Inténtalo de nuevo en unos minutos. Detalle: Application is over its MailboxConcurrency limit."],
  ["429 told by the provider", "rate limited, retry after 30s", "Microsoft 365 recibió demasiadas solicitudes. Inténtalo de nuevo en unos minutos."],
  ["503", "Graph API returned error: 503 Service Unavailable", "Microsoft 365 no está disponible en este momento."],
  ["500 of an unknown code", "Graph API returned error: 599 <unknown status code>", "Microsoft 365 no está disponible en este momento."],
  ["a time-out", "Failed to send request to Graph API: the request timed out", SLOW],
  ["a time-out of the mailbox's first request", "Failed to fetch user info: Failed to send request to Graph API: the request timed out", SLOW],
  ["a time-out told by a transport", "network error: Operation timed out after 30000 milliseconds with 0 bytes received", SLOW],
  ["no network", "Failed to send request to Graph API: could not connect", UNREACHABLE],
  ["no network on the folder list", "Failed to fetch mail folders: Failed to send request to Graph API: could not connect", UNREACHABLE],
  ["a connection lost before the answer", "Failed to send request to Graph API", UNREACHABLE],
  ["a looping listing", "Graph listing did not reach its end: a next link repeats an earlier page",
    "La lista de Microsoft 365 no llegó hasta el final (Microsoft 365 devolvía una página ya leída); no se eliminó nada."],
  ["a listing cut at its cap", "Graph listing did not reach its end: stopped after 200 pages",
    "La lista de Microsoft 365 no llegó hasta el final (se detuvo tras 200 páginas); no se eliminó nada."],
  ["a folder walk at its item cap", "the folder holds more than 50000 items; listing incomplete",
    "La lista de Microsoft 365 no llegó hasta el final (la carpeta tiene más de 50000 elementos); no se eliminó nada."],
];

// The wrappers around the provider's text on each path to the page.
const PATHS: [string, (inner: string) => string][] = [
  ["the command's answer", (inner) => `Pipeline failed: Sync failed: provider error: ${inner}`],
  ["a run that went on past its failed step, as older builds worded it", (inner) => `Pipeline failed: Sync failed: Sync error: Sync failed: provider error: ${inner}`],
  ["the pipeline's failed event", (inner) => `Sync failed: provider error: ${inner}`],
];

describe("a failed synchronisation", () => {
  it.each(CLASSES.flatMap(([name, inner, line]) => PATHS.map(([path, wrap]) => [name, path, wrap(inner), line] as const)))(
    "%s through %s reads as one Spanish sentence", (_name, _path, raw, line) => {
      expect(shownText(raw)).toBe(line);
    });

  it.each(CLASSES)("%s in the assistant's tool box reads as the same sentence", (_name, inner, line) => {
    expect(toolErrorText(JSON.stringify({ error: true, message: `Sync failed: provider error: ${inner}` }))).toBe(line);
  });

  it.each([["email"], ["teams"], ["onenote"]] as const)("started by the %s screen's button is told once, in Spanish", async (source) => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    const raw = `Sync failed: provider error: ${CLASSES[1][1]}`;
    let fake: FakeBridge | null = null;
    // The run's failed event arrives before the command's answer, as the host sends them.
    fake = installFakeBridge({
      pipeline_start: () => {
        fake!.fire("pipeline://failed", { integration: source, error: raw });
        throw `Pipeline failed: ${raw}`;
      },
    });
    mountRoot();
    await act(async () => undefined);
    await act(() => useSyncStore.getState().triggerSync(source));
    const label = { email: "Correo", teams: "Teams", onenote: "OneNote" }[source];
    expect(error.mock.calls).toEqual([[`No se pudo sincronizar ${label}`, { description: CLASSES[1][2] }]]);
    expect(useSyncStore.getState().status[source].isSyncing).toBe(false);
  });

  it("started by the back end (the scheduler, the watcher, the assistant) is told by its event", async () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => 1);
    const fake = installFakeBridge({});
    mountRoot();
    await act(async () => undefined);
    act(() => fake.fire("pipeline://started", { integration: "teams" }));
    act(() => fake.fire("pipeline://failed", { integration: "teams", error: `Sync failed: provider error: ${CLASSES[8][1]}` }));
    expect(error.mock.calls).toEqual([["No se pudo sincronizar Teams", { description: CLASSES[8][2] }]]);
    // The next run is told again.
    act(() => fake.fire("pipeline://started", { integration: "teams" }));
    act(() => fake.fire("pipeline://failed", { integration: "teams", error: "Sync failed: provider error: Failed to send request to Graph API" }));
    expect(error).toHaveBeenLastCalledWith("No se pudo sincronizar Teams", { description: UNREACHABLE });
  });

  it("that the account change stopped says so, and the user's own cancel says nothing", async () => {
    const warning = vi.spyOn(toast, "warning").mockImplementation(() => 1);
    const fake = installFakeBridge({ pipeline_cancel: () => null, pipeline_start: failWith("Pipeline cancelled") });
    mountRoot();
    await act(async () => undefined);
    act(() => fake.fire("pipeline://started", { integration: "email" }));
    act(() => fake.fire("pipeline://cancelled", { integration: "email" }));
    expect(warning.mock.calls).toEqual([["La sincronización de Correo se detuvo", { description: "La sincronización se detuvo antes de terminar." }]]);

    warning.mockClear();
    act(() => fake.fire("pipeline://started", { integration: "onenote" }));
    act(() => fake.fire("pipeline://progress", { integration: "onenote", percentage: 10, message: "x", cancellable: true }));
    await act(() => useSyncStore.getState().cancelSync("onenote"));
    act(() => fake.fire("pipeline://cancelled", { integration: "onenote" }));
    expect(warning).not.toHaveBeenCalled();
    expect(useSyncStore.getState().status.onenote).toMatchObject({ isSyncing: false, lastError: "Sincronización cancelada" });
    // The command's answer to a run it started and the user cancelled is not told either.
    await act(() => useSyncStore.getState().triggerSync("email"));
    expect(shownText("Pipeline cancelled")).toBe("La sincronización se detuvo antes de terminar.");
  });
});

describe("a synchronisation that could not read all of its source", () => {
  it.each([
    ["Channel:General:Ventas: Graph listing did not reach its end: stopped after 1 pages",
      "el canal «General» del equipo «Ventas»: La lista de Microsoft 365 no llegó hasta el final (se detuvo tras 1 página); no se eliminó nada."],
    ["Chat:Proyecto: Q3: Graph listing did not reach its end: a next link repeats an earlier page",
      "el chat «Proyecto: Q3»: La lista de Microsoft 365 no llegó hasta el final (Microsoft 365 devolvía una página ya leída); no se eliminó nada."],
    ["Chats: Graph listing did not reach its end: stopped after 40 pages",
      "la lista de chats: La lista de Microsoft 365 no llegó hasta el final (se detuvo tras 40 páginas); no se eliminó nada."],
    ["Folder:Inbox: provider error: Graph API returned error: 403 Forbidden - Access is denied.",
      `la carpeta «Inbox»: ${DENIED} Detalle: Access is denied.`],
    ["Section:Actas:Departamento: provider error: Failed to send request to Graph API", `la sección «Actas» del bloc «Departamento»: ${UNREACHABLE}`],
    ["Folder:Elementos enviados: No folder of the mailbox has this role",
      "la carpeta «Elementos enviados»: El buzón no tiene ninguna carpeta con esta función; no se sincronizó nada de ella."],
    ["/datos/informe.pdf: File too large: 120.5 MB > 100 MB limit",
      "«/datos/informe.pdf»: El archivo supera el límite de tamaño para indexar (120.5 MB; el límite es de 100 MB)."],
  ])("names %j in Spanish", (part, shown) => {
    expect(describeSkippedPart(part)).toBe(shown);
  });

  it.each([
    ["the command's answer", "button"],
    ["the completed event", "event"],
  ] as const)("is told through %s, not as a plain success", async (_path, how) => {
    const warning = vi.spyOn(toast, "warning").mockImplementation(() => 1);
    const skipped = [
      "Channel:General:Ventas: Graph listing did not reach its end: stopped after 1 pages",
      "Chat:Uno: Graph listing did not reach its end: stopped after 1 pages",
      "Chat:Dos: Graph listing did not reach its end: stopped after 1 pages",
      "Chat:Tres: Graph listing did not reach its end: stopped after 1 pages",
      "Chat:Cuatro: Graph listing did not reach its end: stopped after 1 pages",
    ];
    const result = { integration: "teams", success: true, items_failed: 0, errors: [], skipped };
    let fake: FakeBridge | null = null;
    fake = installFakeBridge({
      pipeline_start: () => {
        fake!.fire("pipeline://completed", result);
        return result;
      },
    });
    mountRoot();
    await act(async () => undefined);
    if (how === "button") {
      await act(() => useSyncStore.getState().triggerSync("teams"));
    } else {
      act(() => fake!.fire("pipeline://started", { integration: "teams" }));
      act(() => fake!.fire("pipeline://completed", result));
    }
    expect(warning).toHaveBeenCalledTimes(1);
    const [title, options] = warning.mock.calls[0] as [string, { description: string }];
    expect(title).toBe("La sincronización de Teams terminó, pero una parte no se pudo leer");
    expect(options.description.split("\n")).toEqual([
      "el canal «General» del equipo «Ventas»: La lista de Microsoft 365 no llegó hasta el final (se detuvo tras 1 página); no se eliminó nada.",
      "el chat «Uno»: La lista de Microsoft 365 no llegó hasta el final (se detuvo tras 1 página); no se eliminó nada.",
      "el chat «Dos»: La lista de Microsoft 365 no llegó hasta el final (se detuvo tras 1 página); no se eliminó nada.",
      "y 2 partes más",
    ]);
  });
});

describe("the progress line of an item", () => {
  it.each([
    ["Can you review my PR when you have a minute? (editado) (322/610)", "Can you review my PR when you have a minute? (editado) (322/610)"],
    ["Failed to deliver: the report (1/2)", "Failed to deliver: the report (1/2)"],
    ["Page not found (3/9)", "Page not found (3/9)"],
    ["Descargando chat: Weekly sync with the design team", "Descargando chat: Weekly sync with the design team"],
    ["Descargando canal: General", "Descargando canal: General"],
    ["Descargando archivo: The quarterly report.docx", "Descargando archivo: The quarterly report.docx"],
    ["Extracting: Meeting notes for the team.txt", "Extrayendo: Meeting notes for the team.txt"],
    // Lines that are the back end's own words still read as their Spanish sentences.
    ["Item 64/610", "Elemento 64/610"],
    ["Found 12 items (3 skipped due to errors)", "12 elementos encontrados (3 omitidos por errores)"],
  ])("shows %j as a name", (raw, shown) => {
    expect(shownText(raw, "progress")).toBe(shown);
  });
});
