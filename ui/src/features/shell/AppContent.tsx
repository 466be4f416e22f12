// AppContent: the sign-in screen while nobody is signed in, else the main layout; the page-wide listeners; and the
// checks that run once a user is signed in.
import { lazy, Suspense, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";
import { useAuth } from "@/features/auth/AuthProvider";
import { useAuthStore } from "@/features/auth/authStore";
import { isAllowedEmail, useAllowedDomains } from "@/features/auth/allowedDomains";
import { LoginScreen } from "@/features/auth/LoginScreen";
import { registerChatEventBus } from "@/features/chat/chatEventBus";
import { useChatStore } from "@/features/chat/chatStore";
import { ModelProvider } from "@/features/models/ModelProvider";
import { AutoSyncRoot } from "@/features/sync/AutoSyncRoot";
import { notificationActions } from "@/features/notifications/notificationActions";
import { useConfig } from "./ConfigProvider";
import { LoadingScreen } from "./LoadingScreen";
import { useMiniChatUi } from "./MiniChatDock";
import type { ShortcutAction } from "./shortcuts";
import { checkSurvey, SurveyReminderDialog } from "./SurveyReminder";
import { onCue, whenOpen } from "@/lib/chunks";
import { useDeveloperMode, useKeyboardShortcuts, useStartupEvents } from "./useShellEvents";
import { useViewStore } from "./viewStore";

const MODULE = "App";
// The signed-in screens are a chunk of their own (with the chat's code, a quarter of a megabyte), fetched once a
// stored session is found or a sign-in begins, so that they are there when the first screen after sign-in is
// drawn; a page that stays on the sign-in screen does not hold them. Dialogs come when first opened.
type AuthState = ReturnType<typeof useAuthStore.getState>;
const MainLayout = onCue(() => import("./MainLayout").then((m) => m.MainLayout));
const startForSignIn = (state: AuthState, before?: AuthState) => {
  if (state.isAuthenticated || (before && state.loading && !before.loading)) MainLayout.start();
};
// This module arrives during the page's warm-up, when the stored sign-in may already have been found.
startForSignIn(useAuthStore.getState());
useAuthStore.subscribe(startForSignIn);
const SettingsDialog = whenOpen(() => import("@/features/settings/SettingsDialog").then((m) => m.SettingsDialog));
const ShortcutListDialog = whenOpen(() => import("./ShortcutListDialog").then((m) => m.ShortcutListDialog));
const SetupDialog = lazy(() => import("@/features/setup/SetupDialog").then((m) => ({ default: m.SetupDialog })));

export function AppContent() {
  const { isAuthenticated, loading, user } = useAuth();
  const { config, loaded, updateConfig, reloadConfig } = useConfig();
  const domains = useAllowedDomains();
  const [settingsOpen, setSettingsOpen] = useState(false);
  // Opened from the sidebar: it does not hold the shortcuts back, and like the other it outlives a sign-out.
  const [sidebarSettingsOpen, setSidebarSettingsOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [surveyOpen, setSurveyOpen] = useState(false);
  const [setupOpen, setSetupOpen] = useState(false);
  const [domainRejected, setDomainRejected] = useState(false);

  const run = (action: ShortcutAction) => {
    const view = useViewStore.getState();
    switch (action) {
      case "chat": return view.setActiveView("chat");
      case "files": return view.setActiveView("files");
      case "settings": return setSettingsOpen(true);
      case "shortcuts": return setShortcutsOpen(true);
      case "escape":
        setSettingsOpen(false);
        setShortcutsOpen(false);
        setDomainRejected(false);
        return;
      case "miniChat":
        if (view.activeView !== "chat") useMiniChatUi.getState().toggle();
        return;
    }
  };
  useKeyboardShortcuts(settingsOpen || shortcutsOpen || domainRejected || setupOpen, run);
  useDeveloperMode(reloadConfig);
  useStartupEvents(() => useChatStore.getState().createNewChat());
  // The chat's stream listeners live for the page's life, signed in or not.
  useEffect(() => {
    void registerChatEventBus();
    notificationActions.openThread = (threadId) => {
      if (threadId === undefined || threadId === null) return;
      useViewStore.getState().setActiveView("chat");
      void useChatStore.getState().loadThread(Number(threadId));
    };
  }, []);

  useEffect(() => {
    if (!isAuthenticated || loading || !user) return;
    let live = true;
    (async () => {
      logger.info(MODULE, "Initializing app for authenticated user", { email: user.email });
      if (user.email && !isAllowedEmail(user.email, domains)) {
        logger.warn(MODULE, "Invalid domain detected after authentication");
        setDomainRejected(true);
        return;
      }
      try {
        const complete = await invoke<boolean>("check_setup_complete");
        if (!complete) {
          logger.info(MODULE, "Setup not complete, showing setup modal");
          if (live) setSetupOpen(true);
          return;
        }
      } catch (error) {
        console.error("Failed to check setup status:", error);
      }
      if (!loaded) return;
      if (await checkSurvey(config, updateConfig)) {
        if (live) setSurveyOpen(true);
      }
    })();
    return () => {
      live = false;
    };
  }, [isAuthenticated, loading, user, config, loaded, domains, updateConfig]);

  return (
    <ModelProvider>
      <AutoSyncRoot />
      {isAuthenticated ? (
        <Suspense fallback={<LoadingScreen />}>
        <MainLayout onOpenSettings={() => setSidebarSettingsOpen(true)}>
          <SurveyReminderDialog open={surveyOpen} loaded={loaded} updateConfig={updateConfig} onClose={() => setSurveyOpen(false)} />
          {setupOpen && (
            <Suspense fallback={null}>
              <SetupDialog open onFinished={() => setSetupOpen(false)} />
            </Suspense>
          )}
        </MainLayout>
        </Suspense>
      ) : (
        <LoginScreen />
      )}
      <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />
      <SettingsDialog open={sidebarSettingsOpen} onOpenChange={setSidebarSettingsOpen} />
      <ShortcutListDialog open={shortcutsOpen} onOpenChange={setShortcutsOpen} />
    </ModelProvider>
  );
}
