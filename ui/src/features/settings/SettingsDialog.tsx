// SettingsDialog "Configuraciones": the tab list on the left and the chosen tab on the right; it always opens on
// "Cuenta". The tabs other than "Cuenta" and "Apariencia" are filled by their own screens. Each tab's screen is a
// chunk of its own, fetched when the tab is first shown.
import { lazy, Suspense, useState } from "react";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";

const AccountTab = lazy(() => import("./AccountTab").then((m) => ({ default: m.AccountTab })));
const AppearanceTab = lazy(() => import("./AppearanceTab").then((m) => ({ default: m.AppearanceTab })));
const ChatSettingsTab = lazy(() => import("./ChatSettingsTab").then((m) => ({ default: m.ChatSettingsTab })));
const StylesTab = lazy(() => import("./StylesTab").then((m) => ({ default: m.StylesTab })));
const FilesSettingsTab = lazy(() => import("./FilesSettingsTab").then((m) => ({ default: m.FilesSettingsTab })));
const StorageTab = lazy(() => import("@/features/storage/StorageTab").then((m) => ({ default: m.StorageTab })));
const LocalModelsTab = lazy(() => import("./LocalModelsTab").then((m) => ({ default: m.LocalModelsTab })));
const ModelsTab = lazy(() => import("@/features/models/ModelsTab").then((m) => ({ default: m.ModelsTab })));
const integrationTabs = () => import("@/features/integrations/settings/IntegrationSettingsTabs");
const CalendarSettingsTab = lazy(() => integrationTabs().then((m) => ({ default: m.CalendarSettingsTab })));
const TeamsSettingsTab = lazy(() => integrationTabs().then((m) => ({ default: m.TeamsSettingsTab })));
const EmailSettingsTab = lazy(() => integrationTabs().then((m) => ({ default: m.EmailSettingsTab })));
const OneNoteSettingsTab = lazy(() => integrationTabs().then((m) => ({ default: m.OneNoteSettingsTab })));
const OneDriveSettingsTab = lazy(() =>
  import("@/features/integrations/settings/OneDriveSettingsTab").then((m) => ({ default: m.OneDriveSettingsTab })));

export const SETTINGS_TABS = [
  "account", "appearance", "chat", "files", "calendar", "teams", "email", "onenote", "onedrive", "storage",
  "local-models", "models", "styles",
] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

const TAB_CONTENT: Partial<Record<SettingsTab, () => React.ReactNode>> = {
  account: () => <AccountTab />,
  appearance: () => <AppearanceTab />,
  chat: () => <ChatSettingsTab />,
  files: () => <FilesSettingsTab />,
  calendar: () => <CalendarSettingsTab />,
  teams: () => <TeamsSettingsTab />,
  email: () => <EmailSettingsTab />,
  onenote: () => <OneNoteSettingsTab />,
  onedrive: () => <OneDriveSettingsTab />,
  storage: () => <StorageTab />,
  "local-models": () => <LocalModelsTab />,
  models: () => <ModelsTab />,
  styles: () => <StylesTab />,
};

function SettingsBody() {
  const [tab, setTab] = useState<SettingsTab>("account");
  return (
    <div className="mt-4 flex min-h-0 flex-1 gap-10 overflow-hidden">
      <div role="tablist" aria-orientation="vertical" className="flex h-full shrink-0 flex-col gap-2 overflow-y-auto border-r pr-4">
        {SETTINGS_TABS.map((value) => (
          <button
            key={value}
            role="tab"
            aria-selected={tab === value}
            onClick={() => setTab(value)}
            className={cn(
              "w-full border-l-2 border-transparent px-3 py-1.5 text-left text-sm hover:border-primary",
              tab === value && "border-primary font-medium",
            )}
          >
            {texts.settings.tabs[value]}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="h-full min-w-0 flex-1 overflow-y-auto px-2">
        <Suspense fallback={null}>{TAB_CONTENT[tab]?.()}</Suspense>
      </div>
    </div>
  );
}

export function SettingsDialog({ open, onOpenChange, trigger }: { open?: boolean; onOpenChange?: (open: boolean) => void; trigger?: React.ReactNode }) {
  const [ownOpen, setOwnOpen] = useState(false);
  const isOpen = open ?? ownOpen;
  const setOpen = onOpenChange ?? setOwnOpen;
  return (
    <Dialog open={isOpen} onOpenChange={setOpen}>
      {trigger}
      <DialogContent className="flex h-[31.25rem] min-h-[31.25rem] w-[48rem] min-w-[42rem] max-w-[90vw] flex-col gap-0">
        <DialogHeader>
          <DialogTitle>{texts.settings.title}</DialogTitle>
          <DialogDescription>{texts.settings.description}</DialogDescription>
        </DialogHeader>
        {/* Remounted at every opening, so it starts again on "Cuenta". */}
        {isOpen && <SettingsBody />}
      </DialogContent>
    </Dialog>
  );
}
