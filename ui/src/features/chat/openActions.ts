// Opening what an answer points at: file paths (local or OneDrive) and cited sources.
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import type { DisplayCitation } from "./citations";

const ONEDRIVE = "OneDrive:";
const isWebUrl = (path: string) => path.startsWith("http://") || path.startsWith("https://");

/** Opens a path: OneDrive paths through their web address, web addresses in the browser, the rest in the system. */
export async function openPath(path: string): Promise<void> {
  if (path.startsWith(ONEDRIVE)) {
    const url = await invoke<string>("get_onedrive_file_url", { remotePath: path.slice(ONEDRIVE.length) });
    await invoke("open_url_in_browser", { url });
  } else if (isWebUrl(path)) {
    // A pinned OneDrive file is cited with its web address as path; the system opener only takes local files.
    await invoke("open_url_in_browser", { url: path });
  } else {
    await invoke("open_file_in_system", { path });
  }
}

const MODULE = "citation-actions";

export async function openCitation(c: DisplayCitation): Promise<void> {
  try {
    if (c.type === "web") {
      await invoke("open_url_in_browser", { url: c.path });
      return;
    }
    if (c.type === "file") {
      const numeric = /^\d+$/.test(c.id);
      if (c.path.startsWith(ONEDRIVE) || (!c.path && !numeric)) {
        try {
          const url = await invoke<string>("resolve_citation_url", { citationType: "file", citationId: c.id });
          await invoke("open_url_in_browser", { url });
        } catch (error) {
          logger.warn(MODULE, `Could not resolve OneDrive URL for file ${c.id}`, { error: String(error) });
        }
        return;
      }
      logger.info(MODULE, `Opening file: ${c.path || c.id}`);
      let path = c.path;
      if (!path) path = (await invoke<{ path: string }>("get_file_by_id", { id: Number(c.id) })).path;
      await openPath(path);
      return;
    }
    let url = c.path;
    if (!url) {
      try {
        url = await invoke<string>("resolve_citation_url", { citationType: c.type, citationId: c.id });
      } catch (error) {
        logger.warn(MODULE, `Could not resolve URL for ${c.type}:${c.id}`, { error: String(error) });
        return;
      }
    }
    await invoke("open_url_in_browser", { url });
  } catch (error) {
    logger.error(MODULE, `Failed to open resource: ${String(error)}`);
  }
}
