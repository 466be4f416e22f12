import { describe, expect, it } from "vitest";
import { toolErrorText } from "@/features/chat/toolSteps";
import { describeBackendText, describeSkippedPart, describeSyncFailure, FAILURE_SENTENCES, FILE_AWAY, GENERIC_ERROR, GENERIC_PROGRESS, looksEnglish, shownError, shownFileError, shownText } from "@/lib/backendText";
import { texts } from "@/texts";
import { backendLiterals } from "./backendSources";

// Folders and files whose texts can reach the page: progress lines, task names, failure reasons, command errors.
const SHOWN_AREAS = [
  "lib/pipeline", "lib/sync", "lib/tasks", "lib/setup", "lib/local_models", "lib/extract", "lib/mail", "lib/graph",
  "lib/auth", "lib/embeddings", "lib/teams", "lib/onenote", "lib/downloads",
  "lib/store/embedding_error.cpp", "lib/store/indexer_columns.cpp", "orvane/engine.cpp", "orvane/tool.cpp",
  "lib/updates", "lib/scheduler", "lib/speech", "lib/vision", "app/commands", "app/host/ipc_core.cpp", "lib/tools/m365",
];

// English literals of those areas that never reach the window, each with why.
const NEVER_SHOWN: Record<string, string> = {
  "Sent Items": "Graph's name of a mail folder, matched against the server",
  "Teams Message": "label inside indexed text",
  "From: ": "line inside indexed message text",
  "CSV File": "label inside the extracted text's metadata comment",
  "JSON File": "label inside the extracted text's metadata comment",
  "XML File": "label inside the extracted text's metadata comment",
  "YAML File": "label inside the extracted text's metadata comment",
  "TOML File": "label inside the extracted text's metadata comment",
  "SQL File": "label inside the extracted text's metadata comment",
  "Email Headers": "section title inside indexed mail chunks",
  "Email Body": "section title inside indexed mail chunks",
  "PDF Document (Image-Only)": "label inside the extracted text's metadata comment",
  "PowerPoint Presentation (Graphics-Only)": "label inside the extracted text's metadata comment",
  "[{} items]": "cell text inside an extracted table",
  "Not Found": "HTTP reason phrase of the sign-in callback server",
  "Days of Month": "field name inside a cron error's detail",
  "Days of Week": "field name inside a cron error's detail",
  "What is shown in this image?": "prompt sent to the vision model",
  "ViewManager::apply_search called with query: {}": "log line of a filter change",
  "ViewManager::apply_extensions called with extensions: {}": "log line of a filter change",
  "ViewManager::apply_folders called with folders: {}": "log line of a filter change",
};

describe("back-end texts in the window", () => {
  it("gives every English text the back end can send a Spanish form", () => {
    const literals = backendLiterals(SHOWN_AREAS);
    // The scan must keep finding the pipeline's progress lines, or it has stopped reading the sources.
    expect(literals.map((l) => l.format)).toContain("Checking for items needing embeddings...");
    const missing = literals
      .filter((l) => !(l.format in NEVER_SHOWN))
      .filter((l) => {
        const shown = describeBackendText(l.sample);
        return !shown.known || looksEnglish(shown.text);
      })
      .map((l) => `${l.where}: ${l.format}`);
    expect(missing).toEqual([]);
  });

  it.each([
    ["Discovering Email items...", "progress", "Buscando elementos de correo…"],
    ["Storing 12 items...", "progress", "Guardando 12 elementos…"],
    ["Downloading 3 items...", "progress", "Descargando 3 elementos…"],
    ["Extracting: informe anual.pdf", "progress", "Extrayendo: informe anual.pdf"],
    ["Checking for items needing embeddings...", "progress", "Buscando elementos por preparar para la búsqueda por significado…"],
    ["Downloading MobileNet V3 - 45.0%", "task", "Descargando MobileNet V3 - 45,0 %"],
    ["Downloading FastEmbed model", "task", "Descargando el modelo de búsqueda"],
    ["[5/5] onnx/model.onnx", "progress", "Descargando archivo 5 de 5: onnx/model.onnx"],
    ["[1/5] tokenizer.json", "task", "Descargando archivo 1 de 5: tokenizer.json"],
    ["Extraction failed: PDF could not be read", "error", "La extracción falló: no se pudo leer el PDF."],
    // A file's failure says why it was not read: the reason's own sentence, or the generic one with the reason.
    ["Extraction failed: El archivo es demasiado grande para leerlo", "error", "El archivo es demasiado grande para leerlo."],
    ["Extraction failed: El PDF está protegido con contraseña", "error", "El PDF está protegido con contraseña."],
    ["Extraction failed: io error: Permission denied", "error", "No se pudo leer el archivo. Detalle: Permiso denegado."],
    ["Extraction failed: qpdf could not recover the file: bad xref", "error", "La extracción falló. Detalle: qpdf could not recover the file: bad xref"],
    ["File too large: 53.20 MB > 50 MB limit", "error", "El archivo supera el límite de tamaño para indexar (53.20 MB; el límite es de 50 MB)."],
    ["PDF contains only images (no extractable text)", "error", "El PDF solo contiene imágenes (no hay texto que extraer)."],
    ["Model error: session run failed", "error", "Error del modelo de búsqueda. Detalle: session run failed"],
    ["User not authenticated. Please sign in with Microsoft.", "error", "No has iniciado sesión. Inicia sesión con Microsoft."],
    // A refused refresh, for the first caller as for every later one: the session's sentence, no service body.
    ["Sync failed: provider error: Failed to get access token: Session expired. Please sign in again.", "error",
      "La sesión ha caducado. Vuelve a iniciar sesión."],
    ["Failed to refresh authentication session: Token refresh failed (400 Bad Request): invalid_grant", "error",
      "No se pudo renovar la sesión. Detalle: Token refresh failed (400 Bad Request): invalid_grant"],
    ["Tool skipped: El usuario rechazó esta operación.", "error", "Herramienta omitida: El usuario rechazó esta operación."],
    // A call the stopped run never finished (one waiting for its approval, say), and a cut sub-agent.
    ["Tool 'shell_exec' did not complete: cancelled by caller", "error", "La herramienta shell_exec no terminó: la respuesta se detuvo."],
    ["Tool 'scrape_url' did not complete: timeout exceeded after 1.5s", "error", "La herramienta scrape_url no terminó: se agotó el tiempo de la respuesta (1.5s)."],
    ["Tool 'x' did not complete: Límite de llamadas alcanzado", "error", "La herramienta x no terminó. Detalle: Límite de llamadas alcanzado"],
    ["sub-agent aborted (cancelled by caller): Encontré dos informes", "error", "El subagente no terminó: la respuesta se detuvo. Detalle: Encontré dos informes"],
    ["sub-agent aborted: agent loop exceeded max iterations (8)", "error", "El subagente no terminó: alcanzó el límite de 8 pasos."],
    ["sub-agent aborted: cancelled by caller", "error", "El subagente no terminó: la respuesta se detuvo."],
    // The web search tool's failures, by what went wrong, without the search service's English.
    ["Search failed: DuckDuckGo request failed: POST https://html.duckduckgo.com/html/ address not allowed", "error",
      "No se pudo contactar con el buscador web (DuckDuckGo). Revisa la conexión a internet."],
    ["Search failed: Brave search request failed: GET https://api.search.brave.com/res/v1/web/search failed: Could not resolve host", "error",
      "No se pudo contactar con el buscador web (Brave). Revisa la conexión a internet."],
    ["Search failed: DuckDuckGo request failed: POST https://html.duckduckgo.com/html/ failed: Operation timed out after 15000 milliseconds", "error",
      "El buscador web tardó demasiado en responder. Inténtalo de nuevo."],
    ["Search failed: DuckDuckGo returned status 429 Too Many Requests", "error", "El buscador web recibió demasiadas solicitudes. Inténtalo de nuevo en unos minutos."],
    ["Search failed: Brave returned status 401 Unauthorized : {\"message\":\"bad token\"}", "error", "Brave rechazó la búsqueda. Revisa la clave de Brave Search en la configuración."],
    ["Search failed: DuckDuckGo returned status 503 Service Unavailable", "error", "El buscador web no está disponible en este momento. Inténtalo de nuevo más tarde."],
    ["Search failed: Failed to parse Brave response: missing field `web`", "error", "La respuesta del buscador web no es válida. Inténtalo de nuevo."],
    // A Graph failure reads as the sync paths say it, whoever wrapped it: the status's sentence and the service's words.
    ["Graph API returned error: 503 - upstream down", "error", "Microsoft 365 no está disponible en este momento. Detalle: upstream down"],
    ["Graph API returned error: 403 Forbidden - Access is denied.", "error", "No tienes permiso para ver este contenido de Microsoft 365. Detalle: Access is denied."],
    // A request refused for another reason than permission is not said to be one.
    ["Graph API returned error: 400 Bad Request - Invalid filter clause", "error", "Microsoft 365 devolvió un error. Detalle: Invalid filter clause"],
    ["Graph API returned error: 404 Not Found", "error", "No se encontró el contenido en Microsoft 365."],
    // A service's JSON document never reaches the window, whoever put it in the text: its message stands for it.
    ['Failed to fetch events: Graph API returned error: 403 Forbidden - {"error":{"code":"Forbidden","message":"Access is denied.","innerError":{"request-id":"r1"}}}', "error",
      "No tienes permiso para ver este contenido de Microsoft 365. Detalle: Access is denied."],
    ['Sync failed: provider error: Graph API returned error: 403 Forbidden - {"error":{"innerError":{"date":"x"}}}', "error", "No tienes permiso para ver este contenido de Microsoft 365."],
    ["Error al procesar la respuesta del modelo: The server had an error while processing your request. Sorry about that!", "error",
      "Error al procesar la respuesta del modelo. Detalle: The server had an error while processing your request. Sorry about that!"],
    ["Error al procesar la respuesta del modelo.", "error", "Error al procesar la respuesta del modelo."],
    ["Failed to fetch notebooks: Graph API returned error: 599 <unknown status code> - busy", "error", "Microsoft 365 no está disponible en este momento. Detalle: busy"],
    // The assistant's directory and calendar tools, each under its own words.
    ["Graph API error fetching manager: Graph API returned error: 403 Forbidden - Access is denied.", "error", "No tienes permiso para ver este contenido de Microsoft 365. Detalle: Access is denied."],
    ["Failed to search people: Graph API returned error: 429 Too Many Requests", "error", "Microsoft 365 recibió demasiadas solicitudes. Inténtalo de nuevo en unos minutos."],
    ["Failed to get event: Failed to send request to Graph API: Connection refused", "error", "No se pudo contactar con Microsoft 365. Revisa la conexión."],
    ["Teams search failed: Graph API error: Graph API returned error: 401 Unauthorized", "error", "Microsoft 365 rechazó la sesión. Vuelve a iniciar sesión."],
    ["Calendar search failed: search_events requires a non-empty query", "error", "La búsqueda en el calendario falló. Detalle: search_events requires a non-empty query"],
    ["missing field `event_id`", "error", "Falta el dato obligatorio «event_id»."],
    ["Embedding model not installed", "error", "El modelo de búsqueda no está instalado. Descárgalo desde «Mis archivos» o en Configuración › Recursos ML."],
    ["Sync failed: Embedding model not installed", "error", "El modelo de búsqueda no está instalado. Descárgalo desde «Mis archivos» o en Configuración › Recursos ML."],
    ["Failed to write setup marker", "error", "No se pudo guardar el final de la configuración inicial."],
    ["Failed to create /tmp/x/a.pdf: disk full", "error", "No se pudo guardar el archivo. Detalle: /tmp/x/a.pdf: disk full"],
    // A run's items it could not read whole, or whose chosen place is gone at the service.
    ["still being read: 200 messages listed in this run, older ones follow in the next runs", "error",
      "aún se está leyendo: 200 mensajes leídos en esta sincronización; los anteriores se leerán en las siguientes."],
    ["still being read: 500 mails listed in this run, older ones follow in the next runs", "error",
      "aún se está leyendo: 500 correos leídos en esta sincronización; los anteriores se leerán en las siguientes."],
    ["The chosen folder no longer exists in OneDrive; choose the folders to synchronise again in the settings", "error",
      "La carpeta elegida ya no existe en OneDrive; vuelve a elegir las carpetas que sincronizar en la configuración."],
    ["The chosen notebook no longer exists in OneNote; choose the notebooks to synchronise again in the settings", "error",
      "El bloc de notas elegido ya no existe en OneNote; vuelve a elegir los blocs que sincronizar en la configuración."],
    ["The roles of the mailbox's folders could not be read and no folder bears a known name of this role", "error",
      "No se pudieron leer las funciones de las carpetas del buzón y ninguna carpeta tiene un nombre conocido para esta; no se sincronizó nada de ella."],
    // Texts the back end already words in Spanish pass as they are.
    ["Descargando correos de: Bandeja de entrada", "progress", "Descargando correos de: Bandeja de entrada"],
    ["El mensaje no puede estar vacío", "error", "El mensaje no puede estar vacío"],
    // Values with no words pass too.
    ["informe.pdf (3/10)", "progress", "informe.pdf (3/10)"],
    ["Item 64/610", "progress", "Elemento 64/610"],
    ["Download failed after all retries: Failed to send download request: Could not resolve host", "error",
      "No se pudo conectar con el servidor de descargas. Revisa la conexión a internet. Detalle: Could not resolve host"],
  ] as const)("shows %j as Spanish", (raw, kind, expected) => {
    expect(shownText(raw, kind)).toBe(expected);
  });

  // An item a run could not read, as the run's summary lists it: the item named, then the reason in Spanish.
  it.each([
    ["Chat:Obra: still being read: 200 messages listed in this run, older ones follow in the next runs",
      "el chat «Obra»: aún se está leyendo: 200 mensajes leídos en esta sincronización; los anteriores se leerán en las siguientes."],
    ["Folder:Informes: The chosen folder no longer exists in OneDrive; choose the folders to synchronise again in the settings",
      "la carpeta «Informes»: La carpeta elegida ya no existe en OneDrive; vuelve a elegir las carpetas que sincronizar en la configuración."],
    ["Notebook: The chosen notebook no longer exists in OneNote; choose the notebooks to synchronise again in the settings",
      "el bloc de notas: El bloc de notas elegido ya no existe en OneNote; vuelve a elegir los blocs que sincronizar en la configuración."],
  ] as const)("names the skipped item %j in Spanish", (raw, expected) => {
    expect(describeSkippedPart(raw)).toBe(expected);
  });

  // Each failure class says one sentence, whatever words a caller put before it: the sync paths, the tool rows and
  // the screens read the same classification.
  it.each([
    ["malformed", "Graph API error fetching manager: Failed to parse Graph API response", FAILURE_SENTENCES.malformed],
    ["malformed", "Failed to search people: Failed to parse Graph API response", FAILURE_SENTENCES.malformed],
    ["malformed", "profile: Failed to parse Graph API response", FAILURE_SENTENCES.malformed],
    ["malformed", "Pipeline failed: Sync failed: Failed to parse Graph API response", FAILURE_SENTENCES.malformed],
    ["timed out", "Tool 'get_event_details' timed out after 30s", FAILURE_SENTENCES.timedOut],
    ["timed out", "Tool 'web_search' timed out after 1.5s", FAILURE_SENTENCES.timedOut],
    ["wrong argument", "Argumentos no válidos: invalid type: integer `5`, expected a string", FAILURE_SENTENCES.wrongArgument],
    ["wrong argument", "invalid args `args` for command `get_event`: invalid type: integer `5`, expected a string", FAILURE_SENTENCES.wrongArgument],
    ["refused", "Graph API error fetching manager: Graph API returned error: 403 Forbidden - Access denied.", `${FAILURE_SENTENCES.refused} Detalle: Access denied.`],
    ["throttled", "Failed to fetch events: Graph API returned error: 429 Too Many Requests", FAILURE_SENTENCES.throttled],
    ["not found", "Calendar read failed: Graph API returned error: 404 Not Found", FAILURE_SENTENCES.notFound],
    ["offline", "Failed to search people: Failed to send request to Graph API: Couldn't connect to server", FAILURE_SENTENCES.offline],
    // The mail mirror's failures, as its command answers them and its task keeps them.
    ["unavailable", "Failed to get mailbox info: Failed to fetch mail folders: Graph API returned error: 503 Service Unavailable - later",
      `${FAILURE_SENTENCES.unavailable} Detalle: later`],
    ["session", "Error al obtener buzón: Failed to fetch mail folders: Graph API returned error: 401 Unauthorized - Access token has expired.",
      `${FAILURE_SENTENCES.session} Detalle: Access token has expired.`],
  ] as const)("says a %s failure as one sentence: %j", (_cls, raw, expected) => {
    expect(shownText(raw)).toBe(expected);
    expect(toolErrorText(JSON.stringify({ error: raw }))).toBe(expected);
    expect(describeSyncFailure(`Sync failed: provider error: ${raw}`).text).toBe(expected.split(" Detalle:")[0]);
  });

  it.each([
    ["Installation failed: HTTP error: 403 Forbidden", "El servidor de descargas rechazó la descarga. Detalle: 403 Forbidden"],
    ["Download failed: HTTP 403 Forbidden - Forbidden", "El servidor de descargas rechazó la descarga. Detalle: 403 Forbidden"],
    ["Download failed after all retries: HTTP error: 404 Not Found", "El archivo no está en el servidor de descargas. Detalle: 404 Not Found"],
    ["Failed to write setup marker: Permission denied (os error 13)", "No se pudo guardar que la configuración inicial ha terminado. Detalle: Permiso denegado."],
    ["IO error: Permission denied (os error 13)", "No se pudo leer o escribir en el disco. Detalle: Permiso denegado."],
    ["Message 1 not found in thread 4", "No se encontró el mensaje en la conversación; vuelve a abrirla."],
    ["Plugin 'mcp-fs' is not installed", "El complemento «mcp-fs» no está instalado."],
    ["Failed to delete model: No such file or directory", "No se pudo eliminar el modelo. Detalle: El archivo no existe."],
    ["Failed to refresh authentication session: Session expired and cannot be refreshed. Please login again.",
      "No se pudo renovar la sesión. Detalle: La sesión ha caducado y no se puede renovar. Vuelve a iniciar sesión."],
  ] as const)("says %j in Spanish, its English cause too", (raw, expected) => {
    expect(shownText(raw)).toBe(expected);
  });

  it("shows an English text no rule knows as a generic sentence with the original as the detail", () => {
    expect(describeBackendText("The frobnicator could not be reached", "error")).toEqual({
      text: GENERIC_ERROR, detail: "The frobnicator could not be reached", known: false,
    });
    expect(shownText("Warming up the widgets...", "progress")).toBe(`${GENERIC_PROGRESS} Detalle: Warming up the widgets...`);
    expect(shownError(new Error("Something failed"))).toBe(`${GENERIC_ERROR} Detalle: Something failed`);
  });
});

describe("the window's own texts", () => {
  it("are all Spanish", () => {
    const english: string[] = [];
    const visit = (value: unknown, where: string) => {
      if (typeof value === "string") {
        if (looksEnglish(value)) english.push(`${where}: ${value}`);
      } else if (typeof value === "function") {
        // Called with a value of each kind its parameters may take; a call a kind does not suit is skipped.
        for (const arg of ["«valor»", 3]) {
          let sample: unknown;
          try { sample = (value as (...args: unknown[]) => unknown)(arg, arg, arg); } catch { continue; }
          if (typeof sample === "string" && looksEnglish(sample)) english.push(`${where}(): ${sample}`);
        }
      } else if (value && typeof value === "object") {
        for (const [key, child] of Object.entries(value)) visit(child, `${where}.${key}`);
      }
    };
    visit(texts, "texts");
    expect(english).toEqual([]);
  });
});

describe("an indexed file that is not on its disk", () => {
  it.each([
    ["No such file or directory (os error 2)", FILE_AWAY],
    ["Cannot read /media/usb/informe.pdf: No such file or directory (os error 2)", FILE_AWAY],
    ["The workbook is encrypted", "El libro de Excel está protegido con contraseña y no se puede leer."],
  ])("its preview of %j reads %j", (raw, shown) => {
    expect(shownFileError(new Error(raw))).toBe(shown);
  });
});
