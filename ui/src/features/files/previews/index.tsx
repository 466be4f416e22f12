// The preview a local file gets from its kind, or a OneDrive item's thumbnail.
import { texts } from "@/texts";
import type { PreviewKind } from "../fileModel";
import { ImagePreview, PdfPreview, PresentationPreview, SpreadsheetPreview, TextPreview } from "./Previews";

export { OneDriveThumbnail } from "./Previews";

export function FilePreview({ kind, path, alt }: { kind: PreviewKind; path: string; alt?: string }) {
  switch (kind) {
    case "pdf": return <PdfPreview path={path} />;
    case "text": return <TextPreview path={path} />;
    case "image": return <ImagePreview path={path} alt={alt} />;
    case "excel": return <SpreadsheetPreview path={path} />;
    case "powerpoint": return <PresentationPreview path={path} alt={alt} />;
    default: return <p className="py-8 text-center text-sm text-muted-foreground">{texts.files.noPreview}</p>;
  }
}
