// AttachmentStore: the files attached to the next turn (at most 5; images at most 20 MiB).
import { create } from "zustand";
import { invoke } from "@/lib/bridge";
import { shownError } from "@/lib/backendText";
import { texts } from "@/texts";

export const MAX_ATTACHMENTS = 5;
export const MAX_IMAGE_MB = 20;
const MAX_IMAGE_BYTES = MAX_IMAGE_MB * 1024 * 1024;
const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp"]);

export interface AttachedFile {
  path: string;
  name: string;
  size: number;
  type: "image" | "document";
  previewUrl?: string;
}

export function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? "" : path.slice(dot + 1).toLowerCase();
}

export const fileKindOf = (path: string): "image" | "document" => (IMAGE_EXTENSIONS.has(extensionOf(path)) ? "image" : "document");

interface AttachmentState {
  files: AttachedFile[];
  isProcessing: boolean;
  addFiles(paths: string[]): Promise<string[]>;
  removeFile(path: string): void;
  clear(): void;
}

interface FileMetadata {
  name: string;
  size: number;
  thumbnail?: string | null;
}

export const useAttachmentStore = create<AttachmentState>()((set, get) => ({
  files: [],
  isProcessing: false,
  addFiles: async (paths) => {
    const messages: string[] = [];
    const present = get().files;
    const room = MAX_ATTACHMENTS - present.length;
    if (room <= 0) return [texts.chat.input.maxFiles(MAX_ATTACHMENTS)];
    const fresh = [...new Set(paths)].filter((p) => !present.some((f) => f.path === p));
    const kept = fresh.slice(0, room);
    if (fresh.length > kept.length) messages.push(texts.chat.input.onlyMore(room));
    if (kept.length === 0) return messages;
    set({ isProcessing: true });
    const added: AttachedFile[] = [];
    for (const path of kept) {
      const type = fileKindOf(path);
      try {
        const meta = await invoke<FileMetadata>("get_file_metadata_for_chat", { path });
        if (type === "image" && meta.size > MAX_IMAGE_BYTES) {
          messages.push(texts.chat.input.tooLarge(meta.name, MAX_IMAGE_MB));
          continue;
        }
        added.push({ path, name: meta.name, size: meta.size, type, previewUrl: meta.thumbnail ?? undefined });
      } catch (error) {
        messages.push(texts.chat.input.readError(path, shownError(error)));
      }
    }
    set((s) => ({ files: [...s.files, ...added], isProcessing: false }));
    return messages;
  },
  removeFile: (path) => set((s) => ({ files: s.files.filter((f) => f.path !== path) })),
  clear: () => set({ files: [] }),
}));

/** Sizes in steps of 1024: "0 B", "512 B", "1.5 KB", … */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(1)} ${units[unit]}`;
}
