// Generated images and videos of an answer: local files are shown through the host's local-file addresses; a file
// that cannot be shown says why, and the context menu opens or saves a copy.
import { memo, useEffect, useState } from "react";
import { ContextMenu } from "radix-ui";
import { convertFileSrc, errorText, invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { logger } from "@/lib/logger";
import { texts } from "@/texts";
import { extensionOf } from "./attachmentStore";
import { fileNameOf } from "./markdownText";

const MODULE = "generated-media";
const itemClass = "flex cursor-default select-none items-center rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent";

export function cleanSource(raw: string): string {
  const t = raw.replace(/^<|>$/g, "").trim();
  try {
    return decodeURIComponent(t);
  } catch {
    return t;
  }
}

type Resolved = { state: "loading" } | { state: "ready"; url: string } | { state: "failed"; error: string };

function useMediaUrl(src: string, expand: boolean): Resolved {
  const [resolved, setResolved] = useState<Resolved>({ state: "loading" });
  useEffect(() => {
    let live = true;
    if (src.startsWith("data:") || src.startsWith("http")) {
      setResolved({ state: "ready", url: src });
      return;
    }
    setResolved({ state: "loading" });
    (async () => {
      try {
        const path = expand && src.startsWith("~/") ? await invoke<string>("expand_path", { path: src }) : src;
        if (live) setResolved({ state: "ready", url: convertFileSrc(path) });
      } catch (error) {
        if (live) setResolved({ state: "failed", error: shownError(error) || texts.chat.media.unavailable });
      }
    })();
    return () => {
      live = false;
    };
  }, [src, expand]);
  return resolved;
}

async function saveCopy(src: string, kind: "image" | "video") {
  const ext = extensionOf(src) || (kind === "image" ? "png" : "mp4");
  const base = kind === "image" ? "imagen_generada" : "video_generado";
  try {
    const destination = await invoke<string | null>("plugin:dialog|save", {
      options: { defaultPath: `${base}.${ext}`, filters: [{ name: kind === "image" ? "Images" : "Videos", extensions: [ext] }] },
    });
    if (destination) await invoke("copy_file_to_path", { source: src, destination });
  } catch (error) {
    logger.error(MODULE, `Failed to save copy: ${errorText(error)}`);
  }
}

const openInSystem = (path: string) => invoke("open_file_in_system", { path }).catch((e) => logger.error(MODULE, `Failed to open: ${errorText(e)}`));

function LoadFailure({ src }: { src: string }) {
  const [exists, setExists] = useState<boolean | null>(null);
  useEffect(() => {
    invoke<boolean>("path_exists", { path: src }).then(setExists, () => setExists(true));
  }, [src]);
  if (exists === null) return null;
  if (!exists) return <div className="my-2 text-sm text-muted-foreground">{fileNameOf(src)} · {texts.chat.media.notFound}</div>;
  return (
    <div className="my-2 flex items-center gap-2 text-sm text-muted-foreground">
      {texts.chat.media.noPreview}
      <button className="rounded border px-2 py-0.5 hover:bg-accent" onClick={() => void openInSystem(src)}>{texts.chat.media.open}</button>
    </div>
  );
}

function Media({ raw, alt, kind }: { raw: string; alt: string; kind: "image" | "video" }) {
  const src = cleanSource(raw);
  const resolved = useMediaUrl(src, kind === "image");
  const [broken, setBroken] = useState(false);
  const [zoomed, setZoomed] = useState(false);
  const t = texts.chat.media;
  if (!src) return <div className="my-2 text-sm text-destructive">{kind === "image" ? t.noImage : t.noVideo}</div>;
  if (resolved.state === "loading") return <div className="my-2 text-sm text-muted-foreground">{kind === "image" ? t.loadingImage : t.loadingVideo}</div>;
  if (resolved.state === "failed") return <div className="my-2 text-sm text-destructive">{(kind === "image" ? t.imageError : t.videoError) + resolved.error}</div>;
  if (broken) return <LoadFailure src={src} />;
  const element =
    kind === "image" ? (
      <img src={resolved.url} alt={alt} onError={() => setBroken(true)} onClick={() => setZoomed((z) => !z)}
        className={zoomed ? "my-2 max-w-full cursor-zoom-out rounded-md" : "my-2 max-h-80 max-w-full cursor-zoom-in rounded-md"} />
    ) : (
      <video src={resolved.url} controls onError={() => setBroken(true)} className="my-2 max-h-96 max-w-full rounded-md" aria-label={alt} />
    );
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>{element}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <ContextMenu.Item className={itemClass} onSelect={() => void openInSystem(src)}>{t.openInApp}</ContextMenu.Item>
          <ContextMenu.Item className={itemClass} onSelect={() => void saveCopy(src, kind)}>{t.saveAs}</ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

export const GeneratedImage = memo(({ src, alt }: { src: string; alt?: string }) => <Media raw={src} alt={alt || texts.chat.media.imageAlt} kind="image" />);
export const GeneratedVideo = memo(({ src, alt }: { src: string; alt?: string }) => <Media raw={src} alt={alt || texts.chat.media.videoAlt} kind="video" />);
