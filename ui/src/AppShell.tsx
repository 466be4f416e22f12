// AppShell: the providers around the screens and the notifications, mounted once App's warm-up has ended. It is
// a chunk of its own, loaded during the warm-up, so the first screen does not wait for its code.
import { Toaster } from "sonner";
import { AuthProvider } from "@/features/auth/AuthProvider";
import { AppContent } from "@/features/shell/AppContent";
import { ConfigProvider } from "@/features/shell/ConfigProvider";
import { FontSettingsProvider } from "@/features/shell/FontSettingsProvider";
import { TOAST_CLEARANCE_VAR } from "@/features/notifications/toastClearance";
import { ThemeProvider, useTheme } from "@/features/shell/ThemeProvider";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";

// The class merger builds its tables on its first call (~30 ms here). This chunk arrives during the page's warm-up
// wait, so that call is made now rather than while the first screen is drawn.
cn("p-0", "p-1");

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

export function AppShell() {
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
