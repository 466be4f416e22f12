// The read-only previews of the details dialog: a box 192 pixels high per file kind, each loading its data by one
// command while shown. The PDF renderer and the Markdown renderer are chunks of their own, fetched on first use.
import { lazy, Suspense, useEffect, useState } from "react";
import { AlertTriangle, ChevronLeft, ChevronRight, FileSpreadsheet, Loader2, Presentation } from "lucide-react";
import { shownFileError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { errorLine, moreRows, sheetOf, sheetSize, texts } from "@/texts";
import { DocumentPlaceholder, ImagePlaceholder, TextPlaceholder } from "./Placeholders";
import { usePreviewData } from "./usePreviewData";
import { ZoomableImage } from "./ZoomableImage";

const t = texts.files;
export const TEXT_PREVIEW_LIMIT = 5000;

const PdfRenderer = lazy(() => import("./PdfRenderer"));
const MarkdownPreview = lazy(() => import("./MarkdownPreview"));

function Fallback({ icon, text, detail }: { icon?: React.ReactNode; text: string; detail?: string }) {
  return (
    <div className="flex h-48 flex-col items-center justify-center gap-2 rounded-md bg-muted/30 p-3 text-center text-sm text-muted-foreground">
      {icon}
      <span>{text}</span>
      {detail && <span className="text-xs text-red-500">{detail}</span>}
    </div>
  );
}
const warn = <AlertTriangle className="size-6" aria-hidden />;

interface PreviewProps {
  path?: string | null;
  alt?: string;
}

// ---- Workbook ----------------------------------------------------------------------------------------------------

export interface SheetPreview {
  name: string;
  headers: string[];
  rows: string[][];
  total_rows: number;
  total_cols: number;
}
export interface WorkbookPreview {
  file_name: string;
  total_sheets: number;
  sheets: SheetPreview[];
}

export function SpreadsheetPreview({ path }: PreviewProps) {
  const args = path ? { file_path: path, max_rows: 8, max_cols: 6, max_sheets: 5 } : null;
  const state = usePreviewData<WorkbookPreview>("get_excel_preview", args);
  const [sheet, setSheet] = useState(0);
  useEffect(() => {
    if (state.status === "loading") {
      setSheet(0);
      if (path) logger.debug("ExcelPreview", "Loading Excel preview", { path });
    } else if (state.status === "ready") {
      logger.info("ExcelPreview", "Excel preview loaded successfully", {
        path, sheetsCount: state.data?.sheets?.length ?? 0, totalSheets: state.data?.total_sheets, fileName: state.data?.file_name,
      });
    } else if (path) {
      const error = state.error;
      logger.error("ExcelPreview", "Failed to load Excel preview", {
        path, error: String(error), errorType: typeof error, errorDetails: JSON.stringify(error),
      });
    }
  }, [state, path]);
  if (state.status === "loading") return <DocumentPlaceholder />;
  if (state.status === "error" || !state.data?.sheets?.length) {
    const message = state.status === "error" && state.error !== null ? shownFileError(state.error) : undefined;
    return <Fallback icon={<FileSpreadsheet className="size-6" aria-hidden />} text={t.previewUnavailable} detail={message && errorLine(message)} />;
  }
  const sheets = state.data.sheets;
  const current = sheets[Math.min(sheet, sheets.length - 1)];
  const extraCols = Math.max(0, current.total_cols - current.headers.length);
  const more = current.total_rows - current.rows.length - 1;
  return (
    <div className="flex h-48 flex-col overflow-hidden rounded-md border text-xs">
      <div className="flex items-center gap-2 border-b bg-muted/40 px-2 py-1">
        <span className="min-w-0 flex-1 truncate font-medium" title={current.name}>{current.name}</span>
        {sheets.length > 1 && (
          <span className="flex items-center gap-1">
            <button type="button" aria-label={t.previousSheet} disabled={sheet === 0} onClick={() => setSheet((s) => s - 1)} className="rounded p-0.5 outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-40"><ChevronLeft className="size-3" /></button>
            <span>{sheetOf(sheet + 1, sheets.length)}</span>
            <button type="button" aria-label={t.nextSheet} disabled={sheet >= sheets.length - 1} onClick={() => setSheet((s) => s + 1)} className="rounded p-0.5 outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-40"><ChevronRight className="size-3" /></button>
          </span>
        )}
        <span className="text-muted-foreground">{sheetSize(current.total_rows, current.total_cols)}</span>
      </div>
      {current.headers.length === 0 && current.rows.length === 0 ? (
        <div className="flex flex-1 items-center justify-center text-muted-foreground">{t.emptySheet}</div>
      ) : (
        <div className="min-h-0 flex-1 overflow-auto">
          <table className="w-full border-collapse">
            <thead className="sticky top-0 bg-background">
              <tr>
                {current.headers.map((h, i) => <th key={i} className="max-w-32 truncate border-b px-2 py-1 text-left font-semibold" title={h}>{h || t.emptyCell}</th>)}
                {extraCols > 0 && <th className="border-b px-2 py-1 text-muted-foreground">{`+${extraCols}`}</th>}
              </tr>
            </thead>
            <tbody>
              {current.rows.map((row, r) => (
                <tr key={r}>
                  {current.headers.map((_, c) => <td key={c} className="max-w-32 truncate border-b px-2 py-0.5" title={row[c] ?? ""}>{row[c] || t.emptyCell}</td>)}
                  {extraCols > 0 && <td className="border-b px-2 text-muted-foreground">…</td>}
                </tr>
              ))}
            </tbody>
          </table>
          {more > 0 && <div className="px-2 py-1 text-muted-foreground">{moreRows(more)}</div>}
        </div>
      )}
    </div>
  );
}

// ---- Images ------------------------------------------------------------------------------------------------------

export function ImagePreview({ path, alt = t.previewAlt }: PreviewProps) {
  const state = usePreviewData<string>("generate_preview_thumbnail", path ? { filePath: path, maxSize: 800 } : null);
  if (state.status === "loading") return <ImagePlaceholder />;
  if (state.status === "error") {
    if (path) console.error("Error loading image preview:", state.error);
    return <Fallback icon={warn} text={t.imageFailed} />;
  }
  if (!state.data) return <Fallback text={t.previewUnavailable} />;
  return <ZoomableImage src={state.data} alt={alt} />;
}

export function PresentationPreview({ path, alt = t.previewAlt }: PreviewProps) {
  const state = usePreviewData<string>("generate_preview_thumbnail", path ? { filePath: path, maxSize: 1024 } : null);
  if (state.status === "loading") return <ImagePlaceholder />;
  if (state.status === "error") {
    if (path) console.error("Error loading PowerPoint preview:", state.error);
    return <Fallback icon={<Presentation className="size-6" aria-hidden />} text={t.slideFailed} />;
  }
  if (!state.data) return <Fallback text={t.previewUnavailable} />;
  return (
    <ZoomableImage src={state.data} alt={alt}>
      <span className="absolute bottom-1 right-1 rounded bg-black/60 px-1.5 py-0.5 text-[10px] text-white">{t.firstSlide}</span>
    </ZoomableImage>
  );
}

export function OneDriveThumbnail({ itemId, alt = t.previewAlt }: { itemId?: string | null; alt?: string }) {
  const state = usePreviewData<string>("onedrive_get_thumbnail", itemId ? { itemId } : null);
  if (state.status === "loading") return <div className="flex h-48 items-center justify-center"><Loader2 className="size-5 animate-spin" /></div>;
  if (state.status === "error") return <Fallback icon={warn} text={t.thumbnailFailed} />;
  if (!state.data) return <Fallback text={t.previewUnavailable} />;
  return <ZoomableImage src={state.data} alt={alt} />;
}

// ---- PDF ---------------------------------------------------------------------------------------------------------

export function PdfPreview({ path }: PreviewProps) {
  const state = usePreviewData<string>("get_pdf_base64", path ? { filePath: path } : null);
  const [failed, setFailed] = useState(false);
  if (state.status === "loading") return <DocumentPlaceholder />;
  if (state.status === "error" || failed || !state.data) {
    if (state.status === "error" && path) console.error("Error loading PDF:", state.error);
    return <Fallback icon={warn} text={t.pdfFailed} />;
  }
  return (
    <Suspense fallback={<DocumentPlaceholder />}>
      <PdfRenderer dataUrl={state.data} onError={() => setFailed(true)} />
    </Suspense>
  );
}

// ---- Text --------------------------------------------------------------------------------------------------------

const MARKDOWN = /\.(md|markdown|mdx)$/;

export function cutText(text: string): string {
  return text.length > TEXT_PREVIEW_LIMIT ? `${text.slice(0, TEXT_PREVIEW_LIMIT)}\n\n${t.truncated}` : text;
}

export function TextPreview({ path }: PreviewProps) {
  const state = usePreviewData<string>("read_file_content", path ? { filePath: path } : null);
  if (state.status === "loading") return <TextPlaceholder />;
  if (state.status === "error") {
    if (path) console.error("Error loading text content:", state.error);
    return <Fallback icon={warn} text={(state.error !== null && state.error !== undefined && shownFileError(state.error)) || t.fileFailed} />;
  }
  const text = state.data ?? "";
  if (!text) return <Fallback text={t.emptyFile} />;
  const shown = cutText(text);
  const pre = <pre className="whitespace-pre-wrap break-words font-mono text-xs">{shown}</pre>;
  return (
    <div className="h-48 select-text overflow-auto rounded-md border bg-muted/20 p-3">
      {path && MARKDOWN.test(path.toLowerCase()) ? (
        <Suspense fallback={pre}><MarkdownPreview text={shown} /></Suspense>
      ) : (
        pre
      )}
    </div>
  );
}
