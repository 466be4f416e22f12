// What the window shows of the back end's own texts. The back end keeps its texts (they go to logs, stored values
// and peers, and some are matched on); every progress line, task name, failure reason and error text that reaches
// a screen passes through `shownText` here and is shown as its Spanish sentence. A text already in Spanish passes
// as it is; an English text this table does not know becomes a generic Spanish sentence that keeps the original
// as its detail, so a new back-end message can never reach the window untranslated.
//
// The rules are tried in order; the first that matches wins. Values the back end put in a message (counts, names,
// causes) are kept: counts and names inside the sentence, causes as the detail.

export interface ShownText {
  /** The Spanish sentence. */
  text: string;
  /** The back end's own words, kept when they add something the sentence does not say (a cause, an unknown text). */
  detail?: string;
  /** False when no rule knew the text and the generic sentence stands in for it. */
  known: boolean;
}

/** How a shown detail is introduced; the browser checks skip what follows it, as it is the back end's own text. */
export const DETAIL_LABEL = "Detalle:";

export const GENERIC_ERROR = "Se produjo un error inesperado.";
export const GENERIC_PROGRESS = "Procesando…";
export const GENERIC_TASK = "Tarea en segundo plano";

/** The one sentence for an indexed file that is not on the disk (deleted, moved, or on a disk not connected). */
export const FILE_AWAY = "El archivo no está: se borró, se movió o su disco no está conectado.";

/** Where a text is shown decides the generic sentence used when no rule knows it. */
export type TextKind = "error" | "progress" | "task";

const genericOf: Record<TextKind, string> = { error: GENERIC_ERROR, progress: GENERIC_PROGRESS, task: GENERIC_TASK };

// Source names as the pipeline and sync providers spell them.
const SOURCE_NAMES: Record<string, string> = {
  email: "correo",
  emails: "correos",
  files: "archivos",
  file: "archivos",
  calendar: "calendario",
  teams: "Teams",
  onenote: "OneNote",
  onedrive: "OneDrive",
};
const sourceName = (name: string) => SOURCE_NAMES[name.trim().toLowerCase()] ?? name.trim();

// A builder may decline a match (null): the next rules are tried.
type Builder = (m: RegExpMatchArray) => string | { text: string; detail?: string } | null;
type Rule = readonly [RegExp, Builder];

const fixed = (text: string): Builder => () => text;
/** A wrapper around another back-end text: the inner text's own sentence when a rule knows it, else `text`. */
const passOn = (text: string, group = 1): Builder => (m) => {
  const cause = m[group]?.trim();
  if (!cause) return text;
  const inner = ruleFor(cause);
  return inner ? { text: inner.text, detail: inner.detail } : { text, detail: cause };
};
/**
 * A request's failure under a caller's words: the failure's own sentence when the cause names a known kind (a
 * status, a time-out, no connection), else `text` with the cause as the detail.
 */
const failureOr = (text: string, group = 1): Builder => (m) => {
  const cause = m[group]?.trim();
  if (!cause) return text;
  return syncFailureOf(cause) ?? { text, detail: cause };
};
/** A sentence whose last capture group is the cause, shown as the detail. */
const withCause = (text: string, group = 1): Builder => (m) => {
  const cause = m[group]?.trim();
  return cause ? { text, detail: cause } : text;
};

// Progress lines of the pipeline, the synchronisers and the model downloads.
const progressRules: Rule[] = [
  [/^Syncing (.+)$/, (m) => `Sincronizando ${sourceName(m[1])}`],
  [/^Discovering (.+) items\.\.\.$/, (m) => `Buscando elementos de ${sourceName(m[1])}…`],
  [/^Found (\d+) items \((\d+) skipped due to errors\)$/, (m) => `${m[1]} elementos encontrados (${m[2]} omitidos por errores)`],
  [/^Found (\d+) items to sync$/, (m) => `${m[1]} elementos por sincronizar`],
  [/^No changes to sync$/, fixed("No hay cambios que sincronizar")],
  [/^No changes to sync \((\d+) skipped due to errors\)$/, (m) => `No hay cambios que sincronizar (${m[1]} omitidos por errores)`],
  [/^Downloading (\d+) items\.\.\.$/, (m) => `Descargando ${m[1]} elementos…`],
  [/^Storing (\d+) items\.\.\.$/, (m) => `Guardando ${m[1]} elementos…`],
  [/^Deleting (\d+) items\.\.\.$/, (m) => `Eliminando ${m[1]} elementos…`],
  [/^Indexing items$/, fixed("Indexando elementos")],
  [/^Checking for items needing embeddings\.\.\.$/, fixed("Buscando elementos por preparar para la búsqueda por significado…")],
  [/^No items need embeddings$/, fixed("Ningún elemento está pendiente de la búsqueda por significado")],
  [/^Preparing (\d+) items for embeddings$/, (m) => `Preparando ${m[1]} elementos para la búsqueda por significado`],
  [/^Extracting: (.*)$/, (m) => `Extrayendo: ${m[1]}`],
  [/^Item (\d+)\/(\d+)$/, (m) => `Elemento ${m[1]}/${m[2]}`],
  [/^Found (\d+) emails without embeddings$/, (m) => `${m[1]} correos pendientes de la búsqueda por significado`],
  [/^Checking chat$/, fixed("Revisando el chat")],
  // The mail index's task names, in the page's words.
  [/^Generando embeddings de (correos|la carpeta de correo)$/, (m) => `Preparando la búsqueda por significado de ${m[1] === "correos" ? "los correos" : m[1]}`],
  [/^Downloading MobileNet V3 - ([\d.]+)%$/, (m) => `Descargando MobileNet V3 - ${m[1].replace(".", ",")} %`],
  [/^Downloading MobileNet V3$/, fixed("Descargando MobileNet V3")],
  [/^Downloading FastEmbed model$/, fixed("Descargando el modelo de búsqueda")],
  // One file of a model's download: "[2/5] tokenizer.json".
  [/^\[(\d+)\/(\d+)\] (.+)$/, (m) => `Descargando archivo ${m[1]} de ${m[2]}: ${m[3]}`],
  [/^FastEmbed model installed successfully \((.*)\)$/, (m) => `Modelo de búsqueda instalado correctamente (${m[1]})`],
  [/^Model downloaded successfully \((.*)\)$/, (m) => `Modelo descargado correctamente (${m[1].replace(".", ",")})`],
  [/^Model already installed$/, fixed("El modelo ya está instalado")],
  [/^Model deleted successfully$/, fixed("Modelo eliminado correctamente")],
  [/^Model cache deleted successfully$/, fixed("Caché del modelo eliminada correctamente")],
  [/^Processing cancelled$/, fixed("Procesamiento cancelado")],
  [/^Download cancelled by user$/, fixed("Descarga cancelada por el usuario")],
  [/^PDFium deleted successfully$/, fixed("Biblioteca PDF eliminada correctamente")],
];

// Error codes of the identity platform's sign-in callback.
const OAUTH_CODES: Record<string, string> = {
  access_denied: "Se canceló o se denegó el acceso.",
  consent_required: "Hace falta autorizar la aplicación en tu cuenta.",
  interaction_required: "Microsoft pide completar el inicio de sesión en el navegador.",
  login_required: "Vuelve a iniciar sesión.",
  invalid_request: "La solicitud de inicio de sesión no es válida.",
  invalid_grant: "El código de inicio de sesión ya no es válido. Vuelve a intentarlo.",
  unauthorized_client: "La aplicación no está autorizada en esta organización.",
  server_error: "Microsoft no pudo completar el inicio de sesión.",
  temporarily_unavailable: "Microsoft no está disponible en este momento. Inténtalo más tarde.",
};

// Sign-in and session texts.
const authRules: Rule[] = [
  [/^([a-z_]+)$/, (m) => OAUTH_CODES[m[1]] ?? null],
  [/^User not authenticated\. Please sign in with Microsoft\.$/, fixed("No has iniciado sesión. Inicia sesión con Microsoft.")],
  [/^Session expired\. Please sign in again\.$/, fixed("La sesión ha caducado. Vuelve a iniciar sesión.")],
  [/^Session expired and cannot be refreshed\. Please login again\.$/, fixed("La sesión ha caducado y no se puede renovar. Vuelve a iniciar sesión.")],
  [/^Authentication session not found\. Please start login again\.$/, fixed("No se encontró la sesión de inicio. Vuelve a iniciar sesión.")],
  [/^Tenant mismatch: please login again with your email\.$/, fixed("La organización no coincide. Vuelve a iniciar sesión con tu correo.")],
  [/^No refresh token available\. Please login again\.$/, fixed("La sesión no se puede renovar. Vuelve a iniciar sesión.")],
  [/^No active authentication session$/, fixed("No hay ninguna sesión iniciada.")],
  [/^No stored authentication session found(?:: (.*))?$/, withCause("No hay ninguna sesión guardada.")],
  [/^Auth client not initialized$/, fixed("El inicio de sesión no está preparado. Vuelve a iniciar sesión.")],
  // The session's own sentence when the cause is one ("Session expired…" after a refused refresh), else this one.
  [/^Failed to get access token: (.*)$/, passOn("No se pudo obtener el acceso a Microsoft 365.")],
  [/^The access token cannot be renewed$/, fixed("No se pudo renovar el acceso a Microsoft 365. Vuelve a iniciar sesión.")],
  [/^Failed to (?:retrieve|refresh) (?:authentication )?tokens?:? ?(.*)$/, withCause("No se pudo renovar la sesión.")],
  [/^Failed to refresh authentication session: (.*)$/, withCause("No se pudo renovar la sesión.")],
  [/^Failed to (?:initialize authentication|create tenant-aware auth client): (.*)$/, withCause("No se pudo preparar el inicio de sesión.")],
  [/^Failed to complete authentication: (.*)$/, withCause("No se pudo completar el inicio de sesión.")],
  [/^CSRF token mismatch$|^No (?:CSRF token|PKCE verifier) found in session$/, fixed("El inicio de sesión no es válido. Vuelve a intentarlo.")],
  [/^Invalid (?:auth|token|redirect) URL: ?(.*)$/, withCause("La configuración de inicio de sesión no es válida.")],
  [/^Invalid sign-in callback port (.*)$/, withCause("El puerto de inicio de sesión no es válido.")],
  [/^Failed to send token (?:exchange|refresh) request: (.*)$/, withCause("No se pudo contactar con Microsoft para iniciar sesión.")],
  [/^Token (?:exchange|refresh) failed (?:with status )?\(?(\d+)\)?: (.*)$/, withCause("Microsoft rechazó el inicio de sesión.", 2)],
  [/^Failed to parse token (?:refresh )?response: (.*)$/, withCause("La respuesta de Microsoft al iniciar sesión no es válida.")],
  [/^Failed to store tokens securely: ?(.*)$/, withCause("No se pudo guardar la sesión de forma segura.")],
  [/^Failed to fetch user profile: (.*)$/, withCause("No se pudo leer el perfil del usuario.")],
  [/^Failed to parse user profile: (.*)$/, withCause("No se pudo leer el perfil del usuario.")],
  [/^Failed to fetch user info(?:: (.*))?$/s, failureOr("No se pudo leer el perfil del usuario.")],
  [/^Profile photo not available$/, fixed("La foto de perfil no está disponible.")],
  [/^(\w+) integration requires Microsoft authentication$/, (m) => `La integración ${sourceName(m[1])} requiere iniciar sesión con Microsoft.`],
  [/^Failed to read the signed-in account: (.*)$/, withCause("No se pudo leer la cuenta con la que has iniciado sesión.")],
  [/^(?:DPAPI (?:encryption|decryption) failed|Failed to (?:write|read) encrypted token file|Failed to create token directory|Failed to (?:de)?serialize tokens (?:from|to) JSON|Invalid UTF-8 in decrypted token): ?(.*)$/,
    withCause("No se pudo leer o guardar la sesión protegida.")],
  [/^Failed to get local app data directory$/, fixed("No se encontró la carpeta de datos de la aplicación.")],
];

// A request that failed, under whatever words its callers put before it ("Failed to search people: ", "Graph API
// error fetching manager: ", "Tool 'x' ..."): the sentence of its failure class (see `failureOf`), as the sync
// paths, the tool rows and the screens all give it, with at most the service's own message. Read before every other
// rule, so no caller's words decide it.
const failureClassRules: Rule[] = [[/^[\s\S]+$/, (m) => failureOf(m[0], false)]];

// Microsoft Graph, mail, Teams, OneNote and calendar.
const graphRules: Rule[] = [
  [/^Graph API returned error: ?(\d{3})?[^-]*(?:- (.*))?$/s, (m) => ({ text: graphStatusText(m[1]), detail: [m[1], m[2]?.trim()].filter(Boolean).join(" - ") || undefined })],
  [/^Graph API error: (.*)$/, withCause("Microsoft 365 devolvió un error.")],
  [/^API error \((\d+)\): (.*)$/, (m) => ({ text: graphStatusText(m[1]), detail: `${m[1]} - ${m[2]}` })],
  [/^Failed to parse Graph API response$/, fixed("La respuesta de Microsoft 365 no es válida.")],
  // No answer at all: a time-out or no connection, each with its own sentence.
  [/^Failed to send request to Graph API(?:: .*)?$/s, (m) => syncFailureOf(m[0]) ?? "No se pudo contactar con Microsoft 365. Revisa la conexión."],
  [/^Refusing to send the Graph token to another host$|^Refusing a download URL that is not absolute http\(s\)$/, fixed("Se rechazó una dirección de descarga no segura.")],
  [/^Refusing a file name outside the download folder$/, fixed("Se rechazó un nombre de archivo fuera de la carpeta de descargas.")],
  [/^Failed to download content: (.*)$/, withCause("No se pudo descargar el contenido.")],
  [/^Failed to fetch mail folders(?:: (.*))?$|^Failed to parse mail folders response$/s, failureOr("No se pudieron cargar las carpetas de correo.")],
  [/^No folder of the mailbox has this role$/, fixed("El buzón no tiene ninguna carpeta con esta función; no se sincronizó nada de ella.")],
  [/^The roles of the mailbox's folders could not be read and no folder bears a known name of this role$/,
    fixed("No se pudieron leer las funciones de las carpetas del buzón y ninguna carpeta tiene un nombre conocido para esta; no se sincronizó nada de ella.")],
  // A chat or a mail folder with more new items than a run reads: the following runs read the older ones.
  [/^still being read: (\d+) (messages|mails) listed in this run, older ones follow in the next runs$/,
    (m) => `aún se está leyendo: ${m[1]} ${m[2] === "mails" ? "correos leídos" : "mensajes leídos"} en esta sincronización; los anteriores se leerán en las siguientes.`],
  [/^The chosen folder no longer exists in OneDrive; choose the folders to synchronise again in the settings$/,
    fixed("La carpeta elegida ya no existe en OneDrive; vuelve a elegir las carpetas que sincronizar en la configuración.")],
  [/^The chosen notebook no longer exists in OneNote; choose the notebooks to synchronise again in the settings$/,
    fixed("El bloc de notas elegido ya no existe en OneNote; vuelve a elegir los blocs que sincronizar en la configuración.")],
  [/^Invalid character in mail filter value$/, fixed("La búsqueda de correo contiene un carácter no válido.")],
  [/^Minimum history days is 1$/, fixed("El historial debe ser de al menos 1 día.")],
  [/^Failed to (?:get emails|fetch emails?|get mailbox info): (.*)$/, withCause("No se pudieron cargar los correos.")],
  [/^Failed to (?:get sync status|update folder|update history days): (.*)$/, withCause("No se pudo actualizar la sincronización del correo.")],
  [/^Email (?:date range |sender )?search failed$|^HybridSearch failed: (.*)$|^FTS search failed: (.*)$|^Vector search failed: (.*)$/,
    (m) => { const cause = m[1] ?? m[2] ?? m[3]; return cause ? { text: "La búsqueda falló.", detail: cause } : "La búsqueda falló."; }],
  [/^Failed to generate query embedding: ?(.*)$/, withCause("No se pudo preparar la búsqueda por significado.")],
  [/^One-on-one conversation$/, fixed("Conversación individual")],
  [/^Message not found$/, fixed("No se encontró el mensaje.")],
  [/^Failed to fetch (?:message|messages|message metadata|chat members|last message|channels|local chats): (.*)$/, withCause("No se pudieron cargar los mensajes de Teams.")],
  [/^Failed to (?:batch-fetch message metadata|filter by source_id|check channels): (.*)$/, withCause("No se pudieron cargar los mensajes de Teams.")],
  [/^Failed to get user photo: (.*)$/, withCause("No se pudo cargar la foto del usuario.")],
  [/^Failed to fetch (?:events?|calendars): (.*)$/, withCause("No se pudieron cargar los eventos del calendario.")],
  [/^Failed to fetch notebooks: (.*)$/, withCause("No se pudieron cargar los blocs de notas.")],
  [/^Failed to (?:fetch local pages|get page rowid): (.*)$/, withCause("No se pudieron cargar las páginas de OneNote.")],
  [/^Failed to update (.+) RAG status: (.*)$/, withCause("No se pudo cambiar el uso en el chat.", 2)],
  [/^Failed to (?:count|get last sync(?: time)?) ?(?:teams|channels|chats|messages(?: with embeddings)?|pages|FTS entries|Email FTS entries|Teams FTS entries)?:? ?(.*)$/,
    withCause("No se pudieron leer las estadísticas.")],
  [/^Failed to (?:clear|populate|rebuild) (?:Email |Teams )?FTS index: (.*)$/, withCause("No se pudo reconstruir el índice de búsqueda.")],
];

// Pipeline, synchronisation and indexing.
const pipelineRules: Rule[] = [
  // Indexing refused (or a watched folder's run stopped) because the search model is not installed yet.
  [/^(?:Sync failed: )?Embedding model not installed$/,
    fixed("El modelo de búsqueda no está instalado. Descárgalo desde «Mis archivos» o en Configuración › Recursos ML.")],
  // Every failed run, whichever way it was started, is read by the one classification of sync failures first.
  [/^(?:Pipeline failed|Sync failed|Sync error|Index error|provider error): ?(.*)$/s, (m) => syncFailureOf(m[0]) ?? passOn("La sincronización falló.")(m)],
  [/^(?:Pipeline cancelled|Sync cancelled)$/, fixed("La sincronización se detuvo antes de terminar.")],
  [/^Graph listing did not reach its end(?:: (.*))?$/s, (m) => cutListingText(m[1])],
  [/^Sync error$/, fixed("Error de sincronización")],
  [/^Index error$/, fixed("Error de indexación")],
  [/^Storage error: (.*)$/, withCause("No se pudo guardar en la base de datos.")],
  [/^Embedding error: (.*)$/, withCause("No se pudo preparar la búsqueda por significado.")],
  [/^Configuration error: (.*)$/, withCause("La configuración no es válida.")],
  [/^Provider not found: (.*)$/, (m) => `No hay sincronización para ${sourceName(m[1])}.`],
  [/^Integration '?(.+?)'? is not running$/, (m) => `La sincronización de ${sourceName(m[1])} no está en curso.`],
  [/^Integration '(.+)' is disabled$/, (m) => `La integración ${sourceName(m[1])} está desactivada.`],
  [/^Unknown integration: '?([^'.]*)'?.*$/, (m) => `Integración desconocida: ${m[1]}`],
  [/^Sync for '(.+)' is already running$/, (m) => `La sincronización de ${sourceName(m[1])} ya está en curso.`],
  [/^Calendar is real-time only and cannot be synced via the pipeline$/, fixed("El calendario se consulta en directo y no se sincroniza.")],
  [/^Pipeline already running$/, fixed("Ya hay una sincronización en curso.")],
  [/^Timeout processing: (.*)$/, (m) => `Se agotó el tiempo al procesar ${m[1]}.`],
  [/^FileStorage not registered$/, fixed("El almacenamiento de archivos no está disponible.")],
  [/^Failed to get data dir: (.*)$|^Could not determine config directory$|^Failed to get (?:app data|models) directory:? ?(.*)$/,
    (m) => { const cause = m[1] ?? m[2]; return cause ? { text: "No se encontró la carpeta de datos de la aplicación.", detail: cause } : "No se encontró la carpeta de datos de la aplicación."; }],
  [/^Failed to read metadata: (.*)$/, withCause("No se pudieron leer los datos del archivo.")],
  [/^No such file or directory$/, fixed("El archivo no existe.")],
  [/^Failed (\S+) after (\d+)ms: (.*)$/, (m) => ({ text: `No se pudo preparar la búsqueda por significado de ${m[1]}.`, detail: m[3] })],
  [/^Database error: (.*)$/, withCause("Error de la base de datos.")],
  [/^Failed to sync members for chat '(.*)': (.*)$/, withCause("No se pudieron sincronizar los miembros del chat.", 2)],
  [/^Failed to fetch full email (\S+): (.*)$/, withCause("No se pudo descargar un correo completo.", 2)],
  [/^Vision processing failed for (.+): (.*)$/, (m) => ({ text: `No se pudo procesar la imagen ${m[1]}.`, detail: m[2] })],
];

/**
 * A failure that carries the reason its file was not read: the reason's own Spanish sentence (the back end words
 * most of them in Spanish already), or `text` with the reason as the detail when no rule knows it.
 */
const reasonOf = (text: string): Builder => (m) => {
  const reason = m[1]?.trim();
  if (!reason) return text;
  const inner = ruleFor(reason);
  if (inner) return { text: inner.text, detail: inner.detail };
  if (!looksEnglish(reason)) return /[.!?…]$/.test(reason) ? reason : `${reason}.`;
  return { text, detail: reason };
};

// Extraction and embedding failures, shown as a file's failure reason.
const extractionRules: Rule[] = [
  [/^Extraction failed: PDF caused a crash$/, fixed("La extracción falló: el PDF provocó un fallo del lector.")],
  [/^Extraction failed: PDF could not be read$/, fixed("La extracción falló: no se pudo leer el PDF.")],
  [/^Extraction failed$/, fixed("La extracción falló.")],
  [/^Extraction failed: (.+)$/s, reasonOf("La extracción falló.")],
  [/^File too large: ([\d.]+) MB > (\d+) MB limit$/,
    (m) => `El archivo supera el límite de tamaño para indexar (${m[1]} MB; el límite es de ${m[2]} MB).`],
  [/^refused: not a regular file$/, fixed("No es un archivo normal, así que no se lee.")],
  [/^refused: one of the program's own files$/, fixed("Es un archivo de la propia aplicación y no se indexa.")],
  [/^refused: outside the configured folder$/, fixed("El archivo está fuera de la carpeta configurada.")],
  [/^refused: the path changed while it was opened$/, fixed("La ruta del archivo cambió mientras se abría.")],
  [/^io error: (.*)$/s, withCause("No se pudo leer el archivo.")],
  [/^task failed(?:: (.*))?$/s, withCause("No se pudo iniciar la extracción del texto.")],
  [/^PDF contains only images \(no extractable text\)$/, fixed("El PDF solo contiene imágenes (no hay texto que extraer).")],
  [/^Image processing failed$/, fixed("No se pudo procesar la imagen.")],
  [/^Model error: (.*)$/, withCause("Error del modelo de búsqueda.")],
  [/^Chunking error: (.*)$/, withCause("No se pudo dividir el texto en fragmentos.")],
  [/^Content not found: (\S+) (.*)$/, (m) => `No se encontró el contenido (${m[1]} ${m[2]}).`],
  [/^Empty content: cannot generate embeddings$/, fixed("El contenido está vacío: no se puede preparar la búsqueda por significado.")],
  [/^Queue full: (\d+) items pending$/, (m) => `La cola está llena: ${m[1]} elementos pendientes.`],
  [/^Invalid embedding dimension: expected (\d+), got (\d+)$/, (m) => `Dimensión de embedding no válida: se esperaba ${m[1]} y se obtuvo ${m[2]}.`],
  [/^No embedding generated(?: for query)?$/, fixed("No se generó ningún embedding.")],
  [/^Failed to generate (?:query )?embeddings?$/, fixed("No se pudo preparar la búsqueda por significado.")],
  [/^Embedding model pool not available$|^Embeddings manager not available$/, fixed("El modelo de búsqueda no está disponible.")],
  [/^Failed to initialize embedding model instance (.*)$/, fixed("No se pudo cargar el modelo de búsqueda.")],
  [/^Failed to load (?:tokenizer\.json|onnx\/model\.onnx|cl100k_base tokenizer)$|^ONNX (?:Runtime|model)\b.*$/,
    (m) => ({ text: "No se pudo cargar el modelo.", detail: m[0] })],
  [/^Invalid model manifest: ?(.*)$/, withCause("El manifiesto del modelo no es válido.")],
  [/^CSV file is empty$/, fixed("El archivo CSV está vacío.")],
  [/^Legacy \.doc format not supported \(binary\)\. Only \.docx is supported\.$/, fixed("El formato .doc antiguo no es compatible. Solo se admite .docx.")],
  [/^Legacy \.ppt format not supported \(binary\)\. Only \.pptx is supported\.$/, fixed("El formato .ppt antiguo no es compatible. Solo se admite .pptx.")],
  [/^Unsupported file type: ?(.*)$/, (m) => `Tipo de archivo no compatible: ${m[1]}`],
  // Reasons the index still holds from before the readers worded them in Spanish: the sentences they use now.
  [/^Failed to read .+: (?:entry too large|compression ratio too high)$/, fixed("El archivo es demasiado grande para leerlo: su contenido descomprimido pasa del límite.")],
  [/^(?:Failed to read .+: )?stream did not contain valid UTF-8$/, fixed("El archivo no es texto legible: no está en UTF-8 ni en otra codificación reconocida.")],
  [/^Invalid Zip archive\b.*$/, fixed("El archivo está dañado o no es un documento válido.")],
  [/^No slides found in PPTX file$/, fixed("La presentación no tiene diapositivas.")],
  [/^No meaningful content extracted from spreadsheet$/, fixed("La hoja de cálculo no tiene contenido que extraer.")],
  [/^Cannot detect file format\b.*$|^Cannot read the workbook's sheets$/, fixed("No se reconoce el formato de la hoja de cálculo.")],
  [/^Excel 5\.0\/95 workbooks are not supported\b.*$/, fixed("Es un libro de Excel 95 o anterior, que no se puede leer. Guárdalo como .xlsx para indexarlo.")],
  [/^Failed to read the Excel 97-2003 workbook(?:: (.*))?$/, withCause("No se pudo leer el libro de Excel 97-2003; puede estar dañado.")],
  // What follows "Failed to read" is a part of the package ("document.xml") or the back end's English words: only
  // a name goes inside the sentence.
  [/^Failed to read(?: (.+?))?(?:: (.*))?$/, (m) => {
    const part = m[1] && /^[\w./-]+$/.test(m[1]) ? m[1] : undefined;
    const detail = [part ? undefined : m[1], m[2]].filter(Boolean).join(": ") || undefined;
    return { text: part ? `No se pudo leer ${part}.` : "No se pudo leer el archivo.", detail };
  }],
];

/** How a file without text to embed is described: why it holds none, or why it was not read. */
export interface ExtractionReason {
  /** "empty": the file was read and has no text; "unsupported": its kind of file is not read. */
  kind: "empty" | "unsupported";
  text: string;
}

// The stand-in methods the index stores with a file that gave no text (`excerpt_method`), with why in Spanish.
const EXTRACTION_METHODS: Record<string, ExtractionReason> = {
  "empty-file": { kind: "empty", text: "El archivo está vacío: no tiene texto que indexar." },
  "csv-empty": { kind: "empty", text: "El archivo CSV está vacío: no tiene texto que indexar." },
  "pptx-no-slides": { kind: "empty", text: "La presentación no tiene diapositivas: no hay texto que indexar." },
  "pptx-graphics-only": { kind: "empty", text: "La presentación solo tiene imágenes o gráficos: no hay texto que indexar." },
  "spreadsheet-empty": { kind: "empty", text: "Las hojas del libro no tienen datos: no hay texto que indexar." },
  "pdf-image-only": { kind: "empty", text: "El PDF solo contiene imágenes (no hay texto que extraer)." },
  "unsupported-format": { kind: "unsupported", text: "Este tipo de archivo no se lee, así que no tiene texto que indexar." },
  "doc-binary-unsupported": { kind: "unsupported", text: "El formato .doc antiguo no es compatible. Solo se admite .docx." },
  "ppt-binary-unsupported": { kind: "unsupported", text: "El formato .ppt antiguo no es compatible. Solo se admite .pptx." },
};

// Methods of a reader that did read the file: stored without text, the file held none.
const READING_METHOD = /^(?:plain-text|csv-extractor|spreadsheet-extractor|json-extractor|xml-extractor|yaml-extractor|html-extractor|native-docx|native-pptx|pdfium|pdf-fallback)-v\d+$|^vision_(?:basic|gpt4o|phi3)$/;
const READ_BUT_EMPTY: ExtractionReason = { kind: "empty", text: "El archivo no contiene texto que indexar." };

/**
 * Why a file stored with the extraction method `method` has no text to embed; null when the method does not say
 * (none stored, or a failure, whose reason the back end stores as the file's error and `shownText` words).
 */
export function extractionMethodReason(method: string | null | undefined): ExtractionReason | null {
  const m = method?.trim();
  if (!m) return null;
  return EXTRACTION_METHODS[m] ?? (READING_METHOD.test(m) ? READ_BUT_EMPTY : null);
}

const searchEngineName = (engine: string) => (engine.startsWith("Brave") ? "Brave" : "DuckDuckGo");

/** A web search that got no answer: too slow, or the search service out of reach (no connection, no address). */
function webSearchFailure(engine: string, cause: string): string {
  if (/\btimed? ?out\b|\btimeout\b/i.test(cause)) return "El buscador web tardó demasiado en responder. Inténtalo de nuevo.";
  return `No se pudo contactar con el buscador web (${searchEngineName(engine)}). Revisa la conexión a internet.`;
}

/** What the search service's status says, in the window's words. */
function webSearchStatusText(engine: string, status: string): string {
  if (status === "429") return "El buscador web recibió demasiadas solicitudes. Inténtalo de nuevo en unos minutos.";
  if ((status === "401" || status === "403") && engine === "Brave") return "Brave rechazó la búsqueda. Revisa la clave de Brave Search en la configuración.";
  if (status === "401" || status === "403") return "El buscador web rechazó la búsqueda. Inténtalo de nuevo más tarde.";
  if (status.startsWith("5")) return "El buscador web no está disponible en este momento. Inténtalo de nuevo más tarde.";
  return "El buscador web devolvió un error. Inténtalo de nuevo.";
}

/** What the download server's status says, in the window's words. */
function downloadStatusText(status: string): string {
  if (status === "401" || status === "403") return "El servidor de descargas rechazó la descarga.";
  if (status === "404") return "El archivo no está en el servidor de descargas.";
  if (status === "429") return "El servidor de descargas recibió demasiadas solicitudes. Inténtalo de nuevo en unos minutos.";
  if (status.startsWith("5")) return "El servidor de descargas no está disponible en este momento.";
  return "El servidor de descargas devolvió un error.";
}

// Model downloads, set-up and deletion.
const modelRules: Rule[] = [
  [/^(?:(?:Installation failed|Download failed(?: after all retries)?|Failed to download \S+?): )+HTTP (\d{3})\b([^\n-]*)(?: - .*)?$/s,
    (m) => ({ text: downloadStatusText(m[1]), detail: `${m[1]}${m[2]}`.trim() })],
  [/^Failed to install (?:embeddings|mobilenet) model: ?(.*)$/s, passOn("No se pudo instalar el modelo.")],
  [/^Installation failed: (.*)$/s, passOn("La instalación falló.")],
  [/^Download failed(?: after all retries)?:? ?(.*)$/s, passOn("La descarga falló.")],
  [/^Failed to download (\S+?): (.*)$/s, passOn("La descarga falló.", 2)],
  // No answer from the download server at all: most often no network.
  [/^Failed to send download request(?:: (.*))?$/s, withCause("No se pudo conectar con el servidor de descargas. Revisa la conexión a internet.")],
  [/^Download incomplete: (.*)$/, withCause("La descarga está incompleta.")],
  [/^Download did not finish in the time allowed$/, fixed("La descarga no terminó en el tiempo previsto.")],
  [/^Network error downloading model: (.*)$/, withCause("Error de red al descargar el modelo.")],
  [/^Failed to download model: HTTP (\d+) - (.*)$/, (m) => ({ text: "La descarga del modelo falló.", detail: `HTTP ${m[1]} - ${m[2]}` })],
  // The download server's answer by its status, as every screen says a refusal: the status is the detail.
  [/^HTTP error: ?(\d{3})\b([^\n]*)$/, (m) => ({ text: downloadStatusText(m[1]), detail: `${m[1]}${m[2]}` })],
  [/^HTTP error: ?(.*)$/, withCause("El servidor de descargas devolvió un error.")],
  [/^Connection stalled: no data received for (\d+)s$/, (m) => `La descarga se detuvo: no llegaron datos en ${m[1]} s.`],
  [/^Downloaded file size outside acceptable range.*$|^Checksum verification failed$/, fixed("El archivo descargado no es correcto.")],
  [/^Failed to (?:read chunk(?: from stream)?|write (?:chunk )?to file|flush file|open file for (?:appending|checksum calculation)|read file for checksum calculation|create (?:model|download) file|create parent directories|delete corrupted partial file|move the downloaded model into place|remove partial file|create download manager|download .+|create (?:fastembed cache )?director(?:y|ies).*)(?:: (.*))?$/,
    withCause("La descarga falló.")],
  [/^Model file not found$|^PDFium file not found$/, fixed("No se encontró el archivo del modelo.")],
  [/^Failed to delete (?:model|PDFium|FastEmbed cache): (.*)$/, withCause("No se pudo eliminar el modelo.")],
  [/^Failed to get PDFium path: (.*)$/, withCause("No se encontró la biblioteca PDF.")],
  [/^Unknown model variant: (.*)$/, (m) => `Modelo desconocido: ${m[1]}`],
  [/^Failed to write setup marker$/, fixed("No se pudo guardar el final de la configuración inicial.")],
  [/^Failed to save user email$/, fixed("No se pudo guardar el correo del usuario.")],
  [/^Unknown error$/, fixed("Error desconocido.")],
];

// Updates, scheduling, speech, vision and the command layer.
const serviceRules: Rule[] = [
  // Why a run or a sub-agent stopped, as the agent loop words it (the detail of a cut tool or sub-agent).
  [/^cancelled by caller$/, fixed("Se detuvo la respuesta.")],
  [/^timeout exceeded after (.+)$/, (m) => `Se agotó el tiempo de espera (${m[1]}).`],
  [/^agent loop exceeded max iterations \((\d+)\)$/, (m) => `Se alcanzó el máximo de ${m[1]} pasos.`],
  [/^Could not fetch a valid release JSON from the remote$/, fixed("No se pudo obtener la información de la actualización.")],
  [/^The configured updater endpoint must use a secure protocol like `https`\.$/, fixed("La dirección de actualizaciones debe usar https.")],
  [/^No update signing key is configured: the update cannot be verified$/, fixed("No hay clave para verificar la actualización: no se puede instalar.")],
  [/^The (?:signature|public key)\b.*$/, (m) => ({ text: "La firma de la actualización no es válida.", detail: m[0] })],
  [/^Cannot (?:create|write|install) the update(?: file)?: (.*)$/, withCause("No se pudo instalar la actualización.")],
  [/^The update download was interrupted: (.*)$/, withCause("La descarga de la actualización se interrumpió.")],
  [/^Download request failed(?: with status)?: ?(.*)$/, withCause("La descarga falló.")],
  [/^Cannot read (.*)$/, (m) => ({ text: "No se pudo leer el archivo.", detail: m[1] })],
  [/^Invalid cron expression(?: '(.*)')?(?:: (.*))?$/, (m) => ({ text: m[1] ? `La expresión cron '${m[1]}' no es válida.` : "La expresión cron no es válida.", detail: m[2] })],
  [/^Invalid (?:named )?range$|^The '(.+)' field does not support using names\..*$/, (m) => ({ text: "La expresión cron no es válida.", detail: m[0] })],
  [/^Invalid timezone: (.*)$/, (m) => `Zona horaria no válida: ${m[1]}`],
  [/^No upcoming schedule for '(.*)'$/, (m) => `La programación '${m[1]}' no tiene próximas ejecuciones.`],
  [/^Task not found: (.*)$/, (m) => `No se encontró la tarea ${m[1]}.`],
  [/^Voice speech key not configured$/, fixed("La voz no está configurada.")],
  [/^Invalid speech region: (.*)$/, (m) => `Región del servicio de voz no válida: ${m[1]}`],
  [/^(?:STT recognition failed: (.*)|Missing RecognitionStatus in STT response|No text in STT response)$/, (m) => ({ text: "No se pudo transcribir el audio.", detail: m[1] ?? m[0] })],
  [/^No active model configured\. Please log in first\.$|^LLM client not initialized$/, fixed("No hay ningún modelo activo. Inicia sesión primero.")],
  [/^Backend routing enabled but no token manager available\. Please log in\.$/, fixed("Inicia sesión para usar el modelo de la organización.")],
  [/^No vision client available\..*$/, fixed("No hay ningún modelo de visión disponible.")],
  [/^(?:GPT-4o Vision returned empty caption|Failed to get response from GPT-4o Vision API)$/, fixed("El servicio de visión no devolvió ninguna descripción.")],
  [/^Could not determine file extension$|^The image format could not be determined.*$|^The file extension `(.*)` is not a supported image format$/, (m) => (m[1] ? `Formato de imagen no compatible: ${m[1]}` : "Formato de imagen no compatible.")],
  [/^(?:The image has no pixels|The model (?:output|produced)\b.*|Shape mismatch: .*|Required file not found: .*|Failed to load Phi-3-Vision .*|Phi3VisionExecutor::.*)$/, (m) => ({ text: "No se pudo describir la imagen con el modelo local.", detail: m[0] })],
  [/^Invalid image captioning provider: (.*)$/, (m) => `Proveedor de descripción de imágenes no válido: ${m[1]}`],
  [/^Invalid decision value: (.*)$/, (m) => `Decisión no válida: ${m[1]}`],
  [/^Minimum history days is (\d+)$/, (m) => (m[1] === "1" ? "El historial debe ser de al menos 1 día." : `El historial debe ser de al menos ${m[1]} días.`)],
  [/^Email not found$/, fixed("No se encontró el correo.")],
  [/^Email content is empty$/, fixed("El correo está vacío.")],
  [/^Email does not have a web link$/, fixed("El correo no tiene enlace web.")],
  [/^Email web link is not an Outlook web address$/, fixed("El enlace del correo no es de Outlook en la web.")],
  [/^(?:Page not found|Page content not found|Page not found or no web URL available)$/, fixed("No se encontró la página.")],
  [/^Note not found with note_id: (.*)$/, (m) => ({ text: "No se encontró la nota.", detail: m[1] })],
  [/^Message not found with (?:numeric )?id: (.*)$/, (m) => ({ text: "No se encontró el mensaje.", detail: m[1] })],
  [/^Unknown Teams operation: (.*)$/, (m) => ({ text: "Operación de Teams desconocida.", detail: m[1] })],
  [/^Model not found: (.*)$/, (m) => `No se encontró el modelo ${m[1]}.`],
  [/^File not found in database$/, fixed("El archivo no está en el índice.")],
  [/^File not found$/, fixed("No se encontró el archivo.")],
  [/^File does not exist on disk$/, fixed(FILE_AWAY)],
  // A file that is not where the index has it, whichever screen asked for it (its preview, its thumbnail, opening it).
  [/^(?:Thumbnail generation failed|Failed to extract document preview|Failed to open file(?: preview)?|Cannot (?:read|open)) ?:? ?(?:No such file or directory\b.*|el archivo no está: se borró, se movió o su disco no está conectado)$/s,
    fixed(FILE_AWAY)],
  [/^No content preview available$/, fixed("No hay vista previa del contenido.")],
  [/^Event is not a Teams online meeting \(is_online_meeting=false\)\.$/, fixed("El evento no es una reunión en línea de Teams.")],
  [/^Event has no Teams join URL\.$/, fixed("El evento no tiene enlace para unirse en Teams.")],
  [/^The workbook is encrypted$/, fixed("El libro de Excel está protegido con contraseña y no se puede leer.")],
  [/^Cannot open ?(.*)$/, withCause("No se pudo abrir el archivo.")],
  [/^Thumbnail generation failed: (.*)$/, withCause("No se pudo generar la miniatura.")],
  [/^Failed to extract document preview: ?(.*)$/, withCause("No se pudo generar la vista previa del documento.")],
  [/^Failed to extract slide titles: ?(.*)$/, withCause("No se pudieron leer los títulos de las diapositivas.")],
  [/^The update package is too large: (\d+) bytes announced, the limit is (\d+) bytes$/, (m) => ({ text: "El paquete de actualización es demasiado grande.", detail: `${m[1]} bytes` })],
  [/^Authentication failed: (.*)$/, withCause("La autenticación falló.")],
  [/^Pipeline for '(.+)' is already running$/, (m) => `La sincronización de ${sourceName(m[1])} ya está en curso.`],
  [/^(?:RAG|FTS) search found (\d+) results$/, (m) => `${m[1]} resultados encontrados`],
  // The web search tool's failures, by what went wrong; the search service's own words stay in the log.
  [/^Search failed: (DuckDuckGo|Brave search) request failed: (.*)$/s, (m) => webSearchFailure(m[1], m[2])],
  [/^Search failed: (DuckDuckGo|Brave) returned status (\d{3})\b.*$/s, (m) => webSearchStatusText(m[1], m[2])],
  [/^Search failed: Failed to (?:read|parse Brave) response: .*$/s, fixed("La respuesta del buscador web no es válida. Inténtalo de nuevo.")],
  [/^(?:RAG search failed|Search failed): (.*)$/, withCause("La búsqueda falló.")],
  [/^Failed to open browser: only https addresses can be opened$/, fixed("Solo se pueden abrir direcciones https.")],
  [/^Failed to (?:open browser|open URL|open file|open file preview|open path|reveal file|open Teams .*?)(?::\s*(.*))?$/, withCause("No se pudo abrir.")],
  [/^Failed to copy file: (.*)$/, withCause("No se pudo copiar el archivo.")],
  [/^Failed to extract content from file: (.*)$/s, passOn("No se pudo extraer el texto del archivo.")],
  [/^Failed to generate embeddings: no embedding model$/, fixed("No se pudo preparar la búsqueda por significado: el modelo de búsqueda no está instalado.")],
  [/^Failed to generate embeddings: (.*)$/s, passOn("No se pudo preparar la búsqueda por significado.")],
  [/^Command (\S+) not found$/, (m) => ({ text: "Esta acción no está disponible.", detail: m[1] })],
  [/^Command (\S+) not allowed by ACL$/, (m) => ({ text: "Esta acción no está permitida.", detail: m[1] })],
  [/^Command (\S+) failed: (.*)$/, (m) => { const inner = describeBackendText(m[2]); return inner.known ? { text: inner.text, detail: inner.detail } : { text: "La acción falló.", detail: m[2] }; }],
  [/^Not allowed to open (url|path) ?(.*)$/, (m) => ({ text: m[1] === "url" ? "No está permitido abrir esta dirección." : "No está permitido abrir esta ruta.", detail: m[2] || undefined })],
  [/^Failed to request permissions: no window to tell$/, fixed("No se pudieron pedir los permisos: no hay ventana.")],
  [/^Cannot get logs directory$/, fixed("No se encontró la carpeta de registros.")],
  [/^Permission denied$/, fixed("Permiso denegado.")],
  [/^cancelled by caller$/, fixed("Se canceló el turno.")],
  [/^(?:\w+ )?(?:not initialized|not available)$|^(?:Scheduler|Pipeline|Embeddings system|EmbeddingsManager) not (?:initialized|available)$/, (m) => ({ text: "El servicio aún no está listo. Inténtalo de nuevo en unos segundos.", detail: m[0] })],
];

// Last, the broad forms that more precise rules above must win over: the kind of operation that failed is said in
// Spanish, and the back end's words stay as the detail.
const FAILED_VERBS: Record<string, string> = {
  fetch: "No se pudo cargar la información.", get: "No se pudo cargar la información.", list: "No se pudo cargar la información.",
  load: "No se pudo cargar la información.", check: "No se pudo comprobar el estado.",
  update: "No se pudo guardar el cambio.", save: "No se pudo guardar el cambio.", store: "No se pudo guardar el cambio.",
  mark: "No se pudo guardar el cambio.", record: "No se pudo guardar el cambio.", enable: "No se pudo guardar el cambio.",
  disable: "No se pudo guardar el cambio.", reset: "No se pudo guardar el cambio.", create: "No se pudo guardar el archivo.",
  write: "No se pudo guardar el archivo.", delete: "No se pudo eliminar.", clear: "No se pudo eliminar.",
  cancel: "No se pudo cancelar.", decode: "No se pudieron leer los datos recibidos.", parse: "No se pudieron leer los datos recibidos.",
  generate: "No se pudo preparar la búsqueda por significado.", send: "No se pudo enviar la solicitud.",
  open: "No se pudo abrir.", read: "No se pudo leer el archivo.", copy: "No se pudo copiar el archivo.",
  install: "No se pudo instalar.", uninstall: "No se pudo desinstalar.", remove: "No se pudo eliminar.", download: "La descarga falló.", initialize: "No se pudo iniciar el servicio.",
  search: "La búsqueda falló.",
};
const fallbackRules: Rule[] = [
  [/^Failed to (\w+)(?:-\w+)? ?([^:]*)(?::\s*(.*))?$/s, (m) => {
    const sentence = FAILED_VERBS[m[1].toLowerCase()];
    if (!sentence) return null;
    return { text: sentence, detail: m[3] ? (m[2] ? `${m[2]}: ${m[3]}` : m[3]) : m[2] || undefined };
  }],
  [/^(.+) not found(?: .*)?$/, (m) => ({ text: "No se encontró el elemento.", detail: m[0] })],
];

/**
 * Why the agent loop stopped, as it words the stop for the calls it did not finish and for a cut sub-agent: a few
 * Spanish words to end a sentence with; undefined for a reason of another kind (a middleware's own sentence).
 */
function stopReasonText(reason: string): string | undefined {
  if (reason === "cancelled by caller") return "la respuesta se detuvo";
  const timeout = reason.match(/^timeout exceeded after (.+)$/s);
  if (timeout) return `se agotó el tiempo de la respuesta (${timeout[1]})`;
  const steps = reason.match(/^agent loop exceeded max iterations \((\d+)\)$/);
  return steps ? `alcanzó el límite de ${steps[1]} pasos` : undefined;
}

/** "<who> no terminó: <why>.", or with an unknown reason the reason as the detail. */
const notFinished = (who: string, reason: string, text?: string) => {
  const why = stopReasonText(reason.trim());
  if (why) return text?.trim() ? { text: `${who} no terminó: ${why}.`, detail: text } : `${who} no terminó: ${why}.`;
  return { text: `${who} no terminó.`, detail: text?.trim() ? `${reason}: ${text}` : reason };
};

// Chat tool activity and the chat run's own sentences.
const toolRules: Rule[] = [
  // An error of the system as the back end words it: its own sentence, the number left to the log.
  [/^(.+?) \(os error \d+\)$/s, (m) => { const inner = ruleFor(m[1]); return inner ? { text: inner.text, detail: inner.detail } : null; }],
  [/^Message \d+ not found in thread \d+$/, fixed("No se encontró el mensaje en la conversación; vuelve a abrirla.")],
  [/^Plugin '(.+?)' is not installed$/, (m) => `El complemento «${m[1]}» no está instalado.`],
  [/^Plugin '(.+?)' not found in catalog$/, (m) => `El complemento «${m[1]}» no está en el catálogo.`],
  [/^Plugin '(.+?)' is already installed$/, (m) => `El complemento «${m[1]}» ya está instalado.`],
  [/^Plugin '(.+?)' is already being installed$/, (m) => `El complemento «${m[1]}» ya se está instalando.`],
  [/^IO error: (.*)$/s, withCause("No se pudo leer o escribir en el disco.")],
  [/^Failed to delete FastEmbed cache: (.*)$/s, withCause("No se pudo eliminar la caché del modelo.")],
  [/^Failed to write setup marker(?:: (.*))?$/s, withCause("No se pudo guardar que la configuración inicial ha terminado.")],
  // The run's sentence for a model failure carries the service's words after the colon: they are the detail.
  [/^Error al procesar la respuesta del modelo(?:\.|: (.*))?$/s, withCause("Error al procesar la respuesta del modelo.")],
  // The refusals the run writes for the model ("…explica al usuario…"): the user reads why, in their own words.
  [/^Tool skipped: Herramienta '.+?' no disponible en las ejecuciones programadas\b.*$/s,
    fixed("Rechazada: las tareas programadas se ejecutan sin nadie que apruebe, así que no ejecutan herramientas que piden confirmación. Puedes pedirlo desde el chat.")],
  [/^Tool skipped: Herramienta '.+?' deshabilitada en Configuración → Chat\b.*$/s,
    fixed("Rechazada: esta herramienta está deshabilitada en Configuración → Chat.")],
  [/^Tool skipped: (.*)$/s, (m) => `Herramienta omitida: ${m[1]}`],
  [/^Tool '(.+?)' did not complete: (.*)$/s, (m) => notFinished(`La herramienta ${m[1]}`, m[2])],
  // A sub-agent's run that stopped keeps what it had written as the detail.
  [/^sub-agent aborted \((.+?)\): (.*)$/s, (m) => notFinished("El subagente", m[1], m[2])],
  [/^sub-agent aborted: (.*)$/s, (m) => notFinished("El subagente", m[1])],
  [/^sub-agent error: (.*)$/s, passOn("El subagente falló.")],
  [/^Tool '(.+?)' not found\. Available tools: \[(.*)\]$/s, (m) => ({ text: `La herramienta ${m[1]} no existe.`, detail: `Disponibles: ${m[2]}` })],
  [/^Tool '(.+?)' (?:not found|is not registered)$/, (m) => `La herramienta ${m[1]} no existe.`],
  [/^Tool '?(.+?)'? already registered$/, (m) => `La herramienta ${m[1]} ya está registrada.`],
  [/^ToolActivation is detached.*$/, (m) => ({ text: "Error interno de las herramientas.", detail: m[0] })],
  [/^Unknown tool: ?(.*)$/, (m) => `La herramienta ${m[1]} no existe.`],
  [/^cancelled by user$/, fixed("Cancelado por el usuario.")],
  [/^(Calendar|Email|Teams|OneNote) (search|read) failed: (.*)$/s, (m) => {
    const where = { Calendar: "el calendario", Email: "el correo", Teams: "Teams", OneNote: "OneNote" }[m[1]];
    return failureOr(m[2] === "search" ? `La búsqueda en ${where} falló.` : `No se pudo leer ${where}.`, 3)(m);
  }],
  [/^No access token available$/, fixed("No hay ninguna sesión de Microsoft activa. Vuelve a iniciar sesión.")],
  [/^Sync not available in this context$/, fixed("La sincronización no está disponible aquí.")],
  [/^Invalid time_of_day '(.*)': use 'morning', 'afternoon' or 'evening'$/, (m) => `El momento del día «${m[1]}» no es válido: usa «morning», «afternoon» o «evening».`],
  // A call's arguments as the JSON reader refuses them (a tool the model called without a required argument).
  [/^missing field `([^`]+)`$/, (m) => `Falta el dato obligatorio «${m[1]}».`],
  [/^unknown variant `([^`]*)`, expected (.+)$/s, (m) => `El valor «${m[1]}» no es válido.`],
  [/^invalid args `([^`]+)` for command `[^`]+`: (.*)$/s, passOn("Los datos de la solicitud no son válidos.", 2)],
];

// The rules a detail is read by: the specific ones, not the generic sentences of the fallback (a service's own
// message "… was not found …" stays its own words).
const DETAIL_RULES: readonly Rule[] = [...authRules, ...pipelineRules, ...modelRules, ...extractionRules, ...serviceRules];
const RULES: readonly Rule[] = [...failureClassRules, ...progressRules, ...authRules, ...graphRules, ...pipelineRules, ...modelRules, ...extractionRules, ...toolRules, ...serviceRules, ...fallbackRules];

// ---- Synchronisation failures
//
// A run fails through a chain of wrappers ("Pipeline failed: Sync failed: provider error: Failed to fetch mail
// folders: 403 Forbidden - Access is denied."); the user reads what went wrong (the service refused, throttled,
// was out of reach, answered late, or listed only part of its content) as one sentence, with at most the
// service's own message after it.

const SYNC_WRAPPER = /^(?:Pipeline failed|Sync failed|Sync error|Index error|provider error|Command \S+ failed|Failed to [^:\n]{1,60}):\s*/s;

/** The sentence of a listing that stopped before its end, with why it stopped when the back end said. */
function cutListingText(why: string | undefined): string {
  const reason = why?.trim() ?? "";
  const pages = reason.match(/^stopped after (\d+) pages?$/);
  const items = reason.match(/^more than (\d+) items$/);
  const because = pages
    ? ` (se detuvo tras ${pages[1]} ${pages[1] === "1" ? "página" : "páginas"})`
    : items ? ` (la carpeta tiene más de ${items[1]} ${items[1] === "1" ? "elemento" : "elementos"})`
    : /next link repeats/.test(reason) ? " (Microsoft 365 devolvía una página ya leída)" : "";
  return `La lista de Microsoft 365 no llegó hasta el final${because}; no se eliminó nada.`;
}

interface StatusFailure { status: string; said?: string }

function statusFailureOf(text: string): StatusFailure | null {
  const forms: RegExp[] = [
    /^Graph API returned error: ?(\d{3})\b[^\n]*?(?: - (.*))?$/s,
    /^API error \((\d{3})\): ?(.*)$/s,
    /^HTTP (\d{3})\b(?:[^-]*- (.*))?$/s,
    // What a caller put after its own words: "403 Forbidden - Access is denied."
    /^(\d{3})(?: [A-Za-z'<>]+)*(?: - (.*))?$/s,
  ];
  for (const form of forms) {
    const m = text.match(form);
    if (m && /^[45]/.test(m[1])) return { status: m[1], said: m[2] };
  }
  if (/^rate limited\b/.test(text)) return { status: "429" };
  if (/^(?:authentication required|token expired)$/.test(text)) return { status: "401" };
  return null;
}

/**
 * The classes of failure a request can end in, each said by one sentence wherever it shows (a sync's status, a tool
 * row, a screen's error): refused (the session, or the permission), throttled, not found, the service down, a
 * malformed answer, timed out, a wrong argument, offline, a listing cut short, cancelled.
 */
export type FailureClass =
  | "session" | "refused" | "throttled" | "notFound" | "unavailable" | "rejected" | "malformed" | "timedOut"
  | "wrongArgument" | "offline" | "cut" | "cancelled";

export const FAILURE_SENTENCES: Record<Exclude<FailureClass, "cut">, string> = {
  session: "Microsoft 365 rechazó la sesión. Vuelve a iniciar sesión.",
  refused: "No tienes permiso para ver este contenido de Microsoft 365.",
  throttled: "Microsoft 365 recibió demasiadas solicitudes. Inténtalo de nuevo en unos minutos.",
  notFound: "No se encontró el contenido en Microsoft 365.",
  unavailable: "Microsoft 365 no está disponible en este momento.",
  rejected: "Microsoft 365 devolvió un error.",
  malformed: "La respuesta de Microsoft 365 no es válida.",
  timedOut: "El servicio tardó demasiado en responder. Inténtalo de nuevo más tarde.",
  wrongArgument: "Un dato de la solicitud tiene un tipo no válido.",
  offline: "No se pudo contactar con Microsoft 365. Revisa la conexión.",
  cancelled: "La sincronización se detuvo antes de terminar.",
};

function classOfStatus(status: string): FailureClass {
  switch (status) {
    case "401": return "session";
    case "403": return "refused";
    case "404": return "notFound";
    case "429": return "throttled";
    // Any other refusal of the request (a bad filter, a conflict) is not a lack of permission.
    default: return status.startsWith("5") ? "unavailable" : "rejected";
  }
}

// The forms that name their class whatever words stand before them; the others (a bare status, a connection
// failure, a cut listing) are read only at the start of a text once its sync wrappers are peeled.
const PLAIN_FORMS = /^(?:Graph API returned error: ?\d{3}|Failed to parse Graph API response|Tool '.+?' timed out after \S+$|invalid type: |Failed to send request to Graph API)/s;

/** The class `text` (wrappers peeled) names at its start, with the service's own message; null when none. */
function classAtStart(text: string, inner: boolean): { cls: FailureClass; said?: string; cut?: string } | null {
  if (inner && !PLAIN_FORMS.test(text)) return null;
  const failure = statusFailureOf(text);
  if (failure) return { cls: classOfStatus(failure.status), said: failure.said };
  if (/^(?:Pipeline cancelled|Sync cancelled|cancelled)$/.test(text)) return { cls: "cancelled" };
  const cut = text.match(/^Graph listing did not reach its end(?:: (.*))?$/s);
  if (cut) return { cls: "cut", cut: cut[1] ?? "" };
  const capped = text.match(/^the folder holds more than (\d+) items; listing incomplete$/);
  if (capped) return { cls: "cut", cut: `more than ${capped[1]} items` };
  if (/^Failed to parse Graph API response\b/.test(text)) return { cls: "malformed" };
  if (/^Tool '.+?' timed out after \S+$|^(?:operation )?timed? ?out\b|^Request timed out\b|\bdid not answer in time\b/is.test(text)) return { cls: "timedOut" };
  if (/^invalid type: .+, expected .+$/s.test(text)) return { cls: "wrongArgument" };
  if (/^(?:Failed to send request to Graph API(?:: .*)?|network error\b.*|Could(?:n't| not) (?:resolve|connect)\b.*|Connection refused.*)$/is.test(text)) {
    return /\btimed? ?out\b|\btimeout\b/i.test(text) ? { cls: "timedOut" } : { cls: "offline" };
  }
  return null;
}

/**
 * The failure class `raw` names, under any caller's words: each tail of the text after ": " is read (a chain of
 * wrappers, a tool's "Graph API error fetching manager: …", a copy prefixed by a caller), and the first that names
 * a class decides. The detail is only ever the service's own message.
 */
export function failureOf(raw: string, asSync = true): { text: string; detail?: string } | null {
  let text = raw.trim();
  if (asSync) for (let peeled = text.replace(SYNC_WRAPPER, ""); peeled !== text; peeled = text.replace(SYNC_WRAPPER, "")) text = peeled;
  for (let at = 0; at >= 0 && at < text.length; ) {
    const found = classAtStart(text.slice(at), at > 0 || !asSync);
    if (found) {
      if (found.cls === "cut") return { text: cutListingText(found.cut) };
      const said = found.said ? readableDetail(found.said) : "";
      return { text: FAILURE_SENTENCES[found.cls], detail: said || undefined };
    }
    const next = text.indexOf(": ", at);
    at = next < 0 ? -1 : next + 2;
  }
  // A time-out said in the middle of a sync's own words ("… did not complete: timeout").
  if (asSync && /\btimed? ?out\b|\btimeout\b/i.test(text) && SYNC_CONTEXT.test(raw)) return { text: FAILURE_SENTENCES.timedOut };
  return null;
}

const SYNC_CONTEXT = /^(?:Pipeline failed|Sync failed|Sync error|Index error|provider error)\b|Graph/;
const syncFailureOf = (raw: string) => failureOf(raw);

/** A failed synchronisation as the window says it: its class's sentence, else the text's own Spanish form. */
export function describeSyncFailure(raw: string): ShownText {
  const known = syncFailureOf(raw);
  if (known) return { ...known, known: true };
  return describeBackendText(raw, "error");
}

// Labels of the items of a source a run could not read, as the providers write them ("Channel:General:Ventas").
const PART_KINDS: Record<string, [string, string?]> = {
  Folder: ["la carpeta"], Notebook: ["el bloc de notas"], Section: ["la sección", "del bloc"], Chat: ["el chat"],
  Team: ["el equipo"], Channel: ["el canal", "del equipo"],
};

function partLabel(label: string): string {
  if (label === "Chats") return "la lista de chats";
  if (label in PART_KINDS) return PART_KINDS[label][0];  // an item whose name the run could not learn
  const m = label.match(/^(\w+):(.*)$/s);
  const kind = m ? PART_KINDS[m[1]] : undefined;
  if (!m || !kind) return `«${label}»`;
  const [what, within] = kind;
  const at = within ? m[2].indexOf(":") : -1;
  return at >= 0 ? `${what} «${m[2].slice(0, at)}» ${within} «${m[2].slice(at + 1)}»` : `${what} «${m[2]}»`;
}

/**
 * One item a run could not read ("{label}: {reason}") as the window says it. A name may hold ": " too, so the
 * reason is taken from the first ": " after which a known failure starts.
 */
export function describeSkippedPart(part: string): string {
  const cuts: number[] = [];
  for (let at = part.indexOf(": "); at > 0; at = part.indexOf(": ", at + 2)) cuts.push(at);
  const knownAt = cuts.find((at) => { const rest = part.slice(at + 2); return syncFailureOf(rest) !== null || ruleFor(rest) !== null; });
  const at = knownAt ?? cuts[0];
  if (at === undefined) return shownText(part);
  const shown = describeSyncFailure(part.slice(at + 2));
  const sentence = shown.detail ? `${shown.text} ${DETAIL_LABEL} ${shown.detail}` : shown.text;
  return `${partLabel(part.slice(0, at))}: ${sentence}`;
}

function graphStatusText(status: string | undefined): string {
  return status && /^[45]\d\d$/.test(status) ? FAILURE_SENTENCES[classOfStatus(status) as Exclude<FailureClass, "cut">] : "Microsoft 365 devolvió un error.";
}

// Words that mark an English sentence and those that mark a Spanish one; used only to let Spanish texts through
// and to catch English ones no rule knows.
// Loanwords the window uses as Spanish ("email", "tool", "timeout", "chat") are not on the list.
const ENGLISH_WORDS = new Set(
  ("the to of is are was were not found failed failure could cannot can't please with for from into unknown missing " +
    "invalid empty only already running available errors items item skipped downloading discovering storing checking " +
    "syncing deleting preparing extracting indexing processing installed successfully message messages conversation " +
    "session sign login user and or but this that there these those your you while unable denied refused retry network " +
    "request response returned directory folder file files model models download downloaded database connection server " +
    "mail expired authenticated").split(/\s+/),
);
const SPANISH_WORDS = new Set(
  ("el la los las de del que en se un una con para por es está están sin al y o su sus no archivo archivos carpeta " +
    "correo correos error elementos sincronización sesión mensaje mensajes modelo descarga descargando guardando " +
    "herramienta puede pudo pudieron hay ya más").split(/\s+/),
);

function wordsOf(text: string): string[] {
  return text.toLowerCase().split(/[^a-záéíóúüñ']+/).filter(Boolean);
}

/** True when `text` reads as English: it holds English marker words and no Spanish sign. */
export function looksEnglish(text: string): boolean {
  if (/[áéíóúñ¿¡]/i.test(text)) return false;
  const words = wordsOf(text);
  const english = words.filter((w) => ENGLISH_WORDS.has(w) && !SPANISH_WORDS.has(w)).length;
  const spanish = words.filter((w) => SPANISH_WORDS.has(w) && !ENGLISH_WORDS.has(w)).length;
  return english > 0 && english >= spanish;
}

// The message a service put in a JSON error document: {"error":{"message"}}, {"error":"…"}, {"message"}, {"detail"}.
function messageOfDocument(doc: unknown): string | undefined {
  if (!doc || typeof doc !== "object" || Array.isArray(doc)) return undefined;
  const record = doc as Record<string, unknown>;
  const error = record.error;
  if (typeof error === "string" && error.trim()) return error.trim();
  const holder = error && typeof error === "object" && !Array.isArray(error) ? (error as Record<string, unknown>) : record;
  for (const key of ["message", "detail", "error_description", "code"]) {
    const value = holder[key];
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return undefined;
}

const GRAPH_STATUS = /Graph API returned error: ?(\d{3})(?: [A-Za-z'<>]+)*/g;

/**
 * A detail as a person can read it: a service's JSON error document becomes its message (or goes), and the Graph
 * client's status wording becomes its number. The full text stays in the log, where the caller wrote it.
 */
export function readableDetail(detail: string): string {
  let out = detail.replace(GRAPH_STATUS, "$1");
  const brace = out.search(/[{[]\s*"/);
  if (brace >= 0) {
    let said: string | undefined;
    try {
      said = messageOfDocument(JSON.parse(out.slice(brace)));
    } catch {
      said = undefined;
    }
    out = `${out.slice(0, brace).replace(/[\s:-]+$/, "")}${said ? (brace > 0 ? ` - ${said}` : said) : ""}`;
  }
  return out.trim();
}

/**
 * A detail as shown: the Spanish sentence of a back-end text a rule knows ("Session expired…" under "Failed to
 * refresh…", an error of the system under "Failed to delete model"), else the readable form of the service's words.
 */
function spanishDetail(detail: string): string | undefined {
  const inner = detail.trim() && detail !== lastDetail ? ruleFor((lastDetail = detail), DETAIL_RULES) : null;
  lastDetail = "";
  if (inner) return inner.detail ? `${inner.text} ${inner.detail}` : inner.text;
  return readableDetail(detail) || undefined;
}
let lastDetail = "";

/** The Spanish form the first matching rule gives `text`; null when no rule knows it. */
function ruleFor(text: string, rules: readonly Rule[] = RULES): ShownText | null {
  for (const [pattern, build] of rules) {
    const m = text.match(pattern);
    if (!m) continue;
    const built = build(m);
    if (built === null) continue;
    if (typeof built === "string") return { text: built, known: true };
    return { text: built.text, detail: built.detail ? spanishDetail(built.detail) : undefined, known: true };
  }
  return null;
}

// Progress lines that carry the name of the item being worked on: the name is the user's own text, in whatever
// language, and is shown as it is, never read as a message of the back end.
const NAMED_PROGRESS: readonly [RegExp, (m: RegExpMatchArray) => string][] = [
  // The embedding step: "{item's name} ({position}/{total})".
  [/^(.+) \((\d+)\/(\d+)\)$/s, (m) => `${m[1]} (${m[2]}/${m[3]})`],
  [/^Extracting: (.+)$/s, (m) => `Extrayendo: ${m[1]}`],
  [/^(Descargando (?:chat|canal|sección|archivo|correos de)): (.+)$/s, (m) => `${m[1]}: ${m[2]}`],
];

/** The Spanish form of one back-end text. */
export function describeBackendText(raw: string, kind: TextKind = "error"): ShownText {
  const text = raw.trim();
  if (!text) return { text: "", known: true };
  if (kind === "progress") {
    for (const [pattern, build] of NAMED_PROGRESS) {
      const m = text.match(pattern);
      if (m) return { text: build(m), known: true };
    }
  }
  const ruled = ruleFor(text);
  if (ruled) return ruled;
  if (!looksEnglish(text)) return { text, known: true };
  return { text: genericOf[kind], detail: readableDetail(text) || undefined, known: false };
}

/** One line for the screen: the sentence, then the detail after "Detalle:". */
export function shownText(raw: string | null | undefined, kind: TextKind = "error"): string {
  if (raw == null) return "";
  const shown = describeBackendText(String(raw), kind);
  return shown.detail ? `${shown.text} ${DETAIL_LABEL} ${shown.detail}` : shown.text;
}

/**
 * The failure of reading an indexed file (its preview, its thumbnail) as a screen shows it: a file that is not
 * there reads the one sentence of a file away from its disk, as opening it does.
 */
export function shownFileError(error: unknown): string {
  const raw = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  return /\bNo such file or directory\b/.test(raw) ? FILE_AWAY : shownText(raw, "error");
}

/** The text of a failed command as a screen shows it (the raw text stays for the log). */
export function shownError(error: unknown): string {
  const raw = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  return shownText(raw, "error");
}
