// App: the page's root. Shows the window, intercepts external links, warms the configuration up and begins the
// stored sign-in check, fetches the screens' code, the Markdown renderer and KaTeX meanwhile, then mounts the
// providers around the screens.
import { type ComponentType, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { desktop } from "@/lib/desktop";
import { logger } from "@/lib/logger";
import { startSessionCheck } from "@/features/auth/startSessionCheck";
import { preloadMarkdown } from "@/features/chat/MarkdownContent";
import { LoadingScreen } from "@/features/shell/LoadingScreen";
import { useExternalLinks } from "@/features/shell/useExternalLinks";

export const WARM_UP_DELAY_MS = 500;

// The screens' code is not needed for the loading screen: it loads while the warm-up runs.
const loadShell = () => import("./AppShell").then((module) => module.AppShell);

export function App() {
  const [Shell, setShell] = useState<ComponentType | null>(null);
  useExternalLinks();
  useEffect(() => {
    void (async () => {
      await desktop.show().catch(() => undefined);
      await desktop.setFocus().catch(() => undefined);
      await desktop.center().catch(() => undefined);
    })();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let cancelled = false;
    // Runs beside the warm-up; AuthProvider takes its answer over when it mounts.
    void startSessionCheck();
    const shell = loadShell();
    // Behind the screens' code, still inside the wait: the first answer of the session then draws at once, its
    // Markdown and formulas included.
    void shell.then(() => preloadMarkdown({ math: true })).catch((error) => logger.warn("App", "The Markdown renderer could not be loaded ahead", { error: String(error) }));
    invoke("get_config")
      .catch((error) => console.warn("Config load failed, using defaults:", error))
      .finally(() => {
        timer = setTimeout(() => {
          shell.then(
            (component) => {
              if (!cancelled) setShell(() => component);
            },
            (error) => logger.error("App", "The screens could not be loaded", { error: String(error) }),
          );
        }, WARM_UP_DELAY_MS);
      });
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, []);

  if (Shell === null) return <LoadingScreen />;
  return <Shell />;
}
