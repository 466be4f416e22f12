// App: the page's root. Shows the window, intercepts external links, warms the configuration up and begins the
// stored sign-in check, then mounts the providers around the screens.
import { useEffect, useState } from "react";
import { Toaster } from "sonner";
import { invoke } from "@/lib/bridge";
import { desktop } from "@/lib/desktop";
import { AuthProvider } from "@/features/auth/AuthProvider";
import { startSessionCheck } from "@/features/auth/startSessionCheck";
import { AppContent } from "@/features/shell/AppContent";
import { ConfigProvider } from "@/features/shell/ConfigProvider";
import { FontSettingsProvider } from "@/features/shell/FontSettingsProvider";
import { TOAST_CLEARANCE_VAR } from "@/features/notifications/toastClearance";
import { LoadingScreen } from "@/features/shell/LoadingScreen";
import { ThemeProvider, useTheme } from "@/features/shell/ThemeProvider";
import { useExternalLinks } from "@/features/shell/useShellEvents";
import { texts } from "@/texts";

export const WARM_UP_DELAY_MS = 500;

function Toasts() {
  const { theme } = useTheme();
  return (
    <Toaster
      position="bottom-right"
      // Lifted above the chat's message box while one is on screen (see toastClearance).
      offset={{ bottom: `calc(var(${TOAST_CLEARANCE_VAR}, 0px) + 16px)` }}
      visibleToasts={3}
      duration={4000}
      theme={theme}
      customAriaLabel={texts.notifications.toastRegion}
      toastOptions={{
        closeButtonAriaLabel: texts.notifications.closeToast,
        classNames: {
          toast: "!bg-background !text-foreground !border-border !shadow-lg",
          description: "!text-muted-foreground",
          actionButton: "!bg-primary !text-primary-foreground",
          cancelButton: "!bg-muted !text-muted-foreground",
        },
      }}
    />
  );
}

export function App() {
  const [ready, setReady] = useState(false);
  useExternalLinks();
  useEffect(() => {
    void (async () => {
      await desktop.show().catch(() => undefined);
      await desktop.setFocus().catch(() => undefined);
      await desktop.center().catch(() => undefined);
    })();
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Runs beside the warm-up; AuthProvider takes its answer over when it mounts.
    void startSessionCheck();
    invoke("get_config")
      .catch((error) => console.warn("Config load failed, using defaults:", error))
      .finally(() => {
        timer = setTimeout(() => setReady(true), WARM_UP_DELAY_MS);
      });
    return () => clearTimeout(timer);
  }, []);

  if (!ready) return <LoadingScreen />;
  return (
    <ThemeProvider defaultTheme="system" storageKey="lumora-theme">
      <Toasts />
      <ConfigProvider>
        <AuthProvider>
          <FontSettingsProvider>
            <AppContent />
          </FontSettingsProvider>
        </AuthProvider>
      </ConfigProvider>
    </ThemeProvider>
  );
}
