// Kept apart from the shell's other listeners: the page's root mounts it before the screens' code is loaded, so
// whatever this file imports is part of the page's first script.
import { useEffect } from "react";
import { invoke } from "@/lib/bridge";

/** Links to http(s) addresses open in the default browser, never in the window. */
export function useExternalLinks() {
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      const target = event.target as Element | null;
      const link = target?.closest?.("a[href]") as HTMLAnchorElement | null;
      const href = link?.getAttribute("href") ?? "";
      if (!href.startsWith("http://") && !href.startsWith("https://")) return;
      event.preventDefault();
      event.stopPropagation();
      invoke("open_url_in_browser", { url: href }).catch((error) => console.error("Failed to open external URL:", error));
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, []);
}
