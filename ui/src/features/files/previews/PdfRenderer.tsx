// One page of a PDF, 280 pixels wide, drawn by pdf.js whose parser runs in its worker (an asset of the page, so
// nothing comes from outside the application). No text or annotation layer. This module and pdf.js are fetched
// when the first PDF preview is shown.
import { useEffect, useRef, useState } from "react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { GlobalWorkerOptions, getDocument, type PDFDocumentProxy } from "pdfjs-dist";
import workerSrc from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { pageOf, texts } from "@/texts";

GlobalWorkerOptions.workerSrc = workerSrc;

export const PAGE_WIDTH = 280;
const t = texts.files;

function dataUrlBytes(dataUrl: string): Uint8Array {
  const base64 = dataUrl.slice(dataUrl.indexOf(",") + 1);
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export default function PdfRenderer({ dataUrl, onError }: { dataUrl: string; onError(): void }) {
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [pages, setPages] = useState(0);
  const [page, setPage] = useState(1);
  const [rendering, setRendering] = useState(true);
  const canvas = useRef<HTMLCanvasElement>(null);
  const errorRef = useRef(onError);
  errorRef.current = onError;

  useEffect(() => {
    let live = true;
    setDoc(null);
    setPage(1);
    const task = getDocument({ data: dataUrlBytes(dataUrl), isEvalSupported: false, enableXfa: false });
    task.promise.then(
      (d) => {
        if (!live) return void d.destroy();
        setDoc(d);
        setPages(d.numPages);
      },
      (error) => {
        if (!live) return;
        console.error("Error loading PDF:", error);
        errorRef.current();
      },
    );
    return () => {
      live = false;
      void task.destroy();
    };
  }, [dataUrl]);

  useEffect(() => {
    if (!doc || !canvas.current) return;
    let live = true;
    let render: { cancel(): void; promise: Promise<void> } | null = null;
    setRendering(true);
    void (async () => {
      try {
        const p = await doc.getPage(page);
        if (!live || !canvas.current) return;
        const base = p.getViewport({ scale: 1 });
        const ratio = window.devicePixelRatio || 1;
        const viewport = p.getViewport({ scale: (PAGE_WIDTH / base.width) * ratio });
        const el = canvas.current;
        el.width = Math.floor(viewport.width);
        el.height = Math.floor(viewport.height);
        el.style.width = `${PAGE_WIDTH}px`;
        el.style.height = `${Math.floor(viewport.height / ratio)}px`;
        render = p.render({ canvas: el, viewport });
        await render.promise;
        if (live) setRendering(false);
      } catch (error) {
        if (live && (error as { name?: string })?.name !== "RenderingCancelledException") {
          console.error("Error loading PDF:", error);
          errorRef.current();
        }
      }
    })();
    return () => {
      live = false;
      render?.cancel();
    };
  }, [doc, page]);

  const loading = !doc || rendering;
  return (
    <div className="relative flex h-48 justify-center overflow-auto rounded-md bg-muted p-2">
      <div className="absolute inset-x-0 top-0 z-10 flex items-center justify-center gap-2 bg-background/70 py-1 text-xs backdrop-blur-sm">
        <button type="button" aria-label={t.previousPage} disabled={loading || page <= 1} onClick={() => setPage((n) => Math.max(1, n - 1))} className="rounded p-0.5 outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-40"><ChevronLeft className="size-3" /></button>
        <span data-pdf-status>{loading ? t.pdfLoading : pageOf(page, pages)}</span>
        <button type="button" aria-label={t.nextPage} disabled={loading || page >= pages} onClick={() => setPage((n) => Math.min(pages, n + 1))} className="rounded p-0.5 outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-40"><ChevronRight className="size-3" /></button>
      </div>
      <canvas ref={canvas} data-pdf-page={page} className="mt-6 h-fit shadow-md" />
    </div>
  );
}
