// TitleBar: sidebar toggle on the left, the model selector's place in the centre, and help, notifications,
// account and window controls on the right (after the sign of running synchronisations). Empty parts of the bar drag the window.
import { useEffect } from "react";
import { PanelLeft } from "lucide-react";
import { Tooltip } from "@/components/ui/menu";
import { platform } from "@/lib/bridge";
import { texts } from "@/texts";
import { AccountMenu } from "@/features/auth/AccountMenu";
import { initNativeNotifications } from "@/features/notifications/nativeNotifications";
import { NotificationBell } from "@/features/notifications/NotificationCenter";
import { useNotificationStore } from "@/features/notifications/notificationStore";
import { ModelSelector } from "@/features/models/ModelSelector";
import { SyncProgressButton } from "@/features/sync/SyncProgressButton";
import { useSidebar } from "./AppSidebar";
import { HelpMenu } from "./HelpMenu";
import { WindowControls } from "./WindowControls";

export function TitleBar() {
  const mac = platform() === "macos";
  const toggle = useSidebar((s) => s.toggle);
  useEffect(() => {
    void initNativeNotifications();
    // The entries of earlier runs come back with the signed-in layout.
    useNotificationStore.getState().loadFromStorage();
  }, []);
  return (
    <header data-lumora-drag-region className="grid shrink-0 grid-cols-3 items-center border-b" style={{ height: "var(--header-height)" }}>
      <div data-lumora-drag-region className="flex h-full items-center gap-1 px-2">
        {mac && <div className="w-20" />}
        <Tooltip side="bottom" content={<span>{texts.sidebar.toggle} <kbd className="ml-1 opacity-70">{mac ? texts.sidebar.toggleHintMac : texts.sidebar.toggleHint}</kbd></span>}>
          <button aria-label={texts.sidebar.toggle} onClick={toggle} className="flex size-8 items-center justify-center rounded-md hover:bg-accent">
            <PanelLeft className="size-4" />
          </button>
        </Tooltip>
      </div>
      <div data-lumora-drag-region className="flex h-full items-center justify-center">
        <ModelSelector />
      </div>
      <div data-lumora-drag-region className="flex h-full items-center justify-end gap-1">
        <SyncProgressButton />
        <HelpMenu />
        <NotificationBell />
        <div className="px-1">
          <AccountMenu />
        </div>
        {!mac && <WindowControls />}
      </div>
    </header>
  );
}
