// The indexed-file record as the listing commands answer it, the file categories by extension, the preview kind of
// a file, and the formats every piece of "Mis archivos" shows sizes and dates in.
import { extractionMethodReason, shownText } from "@/lib/backendText";
import { texts } from "@/texts";

export interface IndexedFile {
  id: number;
  path: string;
  name: string;
  ext?: string | null;
  size_bytes?: number | null;
  modified_at?: number | null;
  created_at?: number | null;
  folder?: string | null;
  has_embeddings?: boolean;
  needs_embedding?: boolean;
  embedding_error?: string | null;
  text_excerpt?: string | null;
  /** How the text was obtained, or why there is none ("empty-file", "spreadsheet-empty", "error: …"). */
  excerpt_method?: string | null;
}

export interface FolderStats {
  path: string;
  name: string;
  file_count: number;
}

export type CategoryKey =
  | "documents" | "code" | "images" | "videos" | "audio" | "spreadsheets" | "presentations" | "archives" | "data" | "other";
export type PreviewKind = "none" | "text" | "image" | "excel" | "powerpoint" | "pdf";

export interface FileCategory {
  key: CategoryKey;
  label: string;
  /** Text colour class of the category's icon. */
  color: string;
  preview: PreviewKind;
  extensions: readonly string[];
}

const c = texts.files.categories;
export const fileCategories: readonly FileCategory[] = [
  { key: "documents", label: c.documents, color: "text-blue-500", preview: "none", extensions: ["pdf", "doc", "docx", "txt", "rtf", "odt"] },
  { key: "code", label: c.code, color: "text-green-500", preview: "text", extensions: ["js", "ts", "jsx", "tsx", "py", "java", "cpp", "c", "h", "css", "html", "json", "xml", "yaml", "yml", "md", "rs", "go", "php", "rb", "swift", "kt"] },
  { key: "images", label: c.images, color: "text-purple-500", preview: "image", extensions: ["jpg", "jpeg", "png", "gif", "svg", "webp", "bmp", "ico", "tiff"] },
  { key: "videos", label: c.videos, color: "text-red-500", preview: "none", extensions: ["mp4", "avi", "mkv", "mov", "wmv", "flv", "webm"] },
  { key: "audio", label: c.audio, color: "text-yellow-500", preview: "none", extensions: ["mp3", "wav", "flac", "aac", "ogg", "wma", "m4a"] },
  { key: "spreadsheets", label: c.spreadsheets, color: "text-emerald-500", preview: "excel", extensions: ["xlsx", "xls", "csv", "ods"] },
  { key: "presentations", label: c.presentations, color: "text-orange-500", preview: "powerpoint", extensions: ["pptx", "ppt", "odp", "key"] },
  { key: "archives", label: c.archives, color: "text-indigo-500", preview: "none", extensions: ["zip", "rar", "7z", "tar", "gz", "bz2"] },
  { key: "data", label: c.data, color: "text-pink-500", preview: "text", extensions: ["sql", "db", "sqlite", "mdb"] },
  { key: "other", label: c.other, color: "text-gray-500", preview: "none", extensions: [] },
];

const byKey = new Map(fileCategories.map((cat) => [cat.key, cat]));
export const categoryByKey = (key: CategoryKey): FileCategory => byKey.get(key)!;

const normaliseExt = (ext: string | null | undefined): string => (ext ?? "").toLowerCase().replace(".", "");

export function categoryOfExtension(ext: string | null | undefined): FileCategory {
  const e = normaliseExt(ext);
  if (!e) return categoryByKey("other");
  return fileCategories.find((cat) => cat.extensions.includes(e)) ?? categoryByKey("other");
}

/** Every extension no category lists is "Otros"; the set lets the page tell those apart. */
export const KNOWN_EXTENSIONS: ReadonlySet<string> = new Set(fileCategories.flatMap((cat) => cat.extensions));

export const textPreviewExtensions: readonly string[] = [
  "txt", "log", "csv", "tsv", "rst", "ini", "toml", "conf", "cfg", "env", "gitignore", "dockerignore", "editorconfig",
  "prettierrc", "eslintrc", "babelrc", "sh", "bash", "zsh", "fish", "hpp", "hxx", "scala", "graphql", "vue", "svelte",
];

export function previewKindOf(ext: string | null | undefined): PreviewKind {
  const e = normaliseExt(ext);
  if (!e) return "none";
  if (e === "pdf") return "pdf";
  if (textPreviewExtensions.includes(e)) return "text";
  return categoryOfExtension(e).preview;
}

/** The part of a name after its last "."; none when the only "." is the first character or there is none. */
export function extensionOfName(name: string): string | undefined {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : undefined;
}

export type EmbeddingState = "error" | "unsupported" | "pending" | "generated";
export function embeddingStateOf(file: Pick<IndexedFile, "embedding_error" | "has_embeddings" | "needs_embedding">): EmbeddingState {
  if (file.embedding_error) return "error";
  if (!file.has_embeddings && file.needs_embedding === false) return "unsupported";
  if (!file.has_embeddings) return "pending";
  return "generated";
}

/** What the files screen says of a file's embeddings, the same on its card and in its details. */
export interface FileIndexStatus {
  state: EmbeddingState;
  /** The state's word in the details ("Generados", "Error", "Sin texto"…). */
  label: string;
  /** The card's first line for a file without embeddings. */
  heading: string;
  /** Why, when there is a reason to give: the stored failure, or what the file holds. */
  reason?: string;
}

export type StatusFields = "embedding_error" | "has_embeddings" | "needs_embedding" | "excerpt_method";

export function fileIndexStatus(file: Pick<IndexedFile, StatusFields>): FileIndexStatus {
  const f = texts.files;
  const state = embeddingStateOf(file);
  switch (state) {
    case "generated":
      return { state, label: f.generated, heading: f.generated };
    case "error":
      return { state, label: f.error, heading: f.dotError, reason: shownText(file.embedding_error) || undefined };
    case "pending":
      return { state, label: f.pending, heading: f.dotPending, reason: f.dotPendingHint };
    case "unsupported": {
      const why = extractionMethodReason(file.excerpt_method);
      if (why?.kind === "empty") return { state, label: f.noText, heading: f.dotNoText, reason: why.text };
      return { state, label: f.unsupported, heading: f.dotUnsupported, reason: why?.text };
    }
  }
}

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"];
export function formatFileSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || Number.isNaN(bytes)) return "-";
  if (bytes <= 0) return "0 B";
  const power = Math.min(SIZE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  if (power === 0) return `${bytes} B`;
  return `${(bytes / 1024 ** power).toFixed(1)} ${SIZE_UNITS[power]}`;
}

// One formatter for every row: building one per call (as toLocaleDateString does) costs more than the row itself.
let dateFormat: Intl.DateTimeFormat | null = null;
export function formatFileDate(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined) return "-";
  dateFormat ??= new Intl.DateTimeFormat("es-MX", { year: "numeric", month: "short", day: "numeric" });
  return dateFormat.format(new Date(seconds * 1000));
}

/** A path lies inside a folder when it is the folder or begins with the folder followed by "/". */
export const isInsideFolder = (path: string, folder: string): boolean => path === folder || path.startsWith(`${folder}/`);
