// HelpMenu: the quick guide link, the release notes and update entries (with the updater they mount) and the About
// dialog.
import { lazy, Suspense, useEffect, useState } from "react";
import { CircleHelp, Info } from "lucide-react";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/menu";
import { UpdateMenuItems } from "@/features/updates/UpdateMenuItems";
import { useUpdateNotices } from "@/features/updates/useUpdateNotices";
import { desktop } from "@/lib/desktop";
import { texts } from "@/texts";
import { useConfig } from "./ConfigProvider";

const ReleaseNotesDialog = lazy(() => import("@/features/updates/ReleaseNotesDialog"));

export { QUICK_GUIDE_URL } from "@/lib/deployment";
import { QUICK_GUIDE_URL } from "@/lib/deployment";

function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const [version, setVersion] = useState("");
  useEffect(() => {
    if (open) void desktop.version().then(setVersion, () => undefined);
  }, [open]);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-sm text-center">
        <img src="/logo-mark.svg" alt="" className="mx-auto size-16" />
        <DialogTitle>{texts.sidebar.productName}</DialogTitle>
        <DialogDescription>{version}</DialogDescription>
      </DialogContent>
    </Dialog>
  );
}

export function HelpMenu() {
  const [about, setAbout] = useState(false);
  const [open, setOpen] = useState(false);
  const notices = useUpdateNotices();
  const { config } = useConfig();
  return (
    <>
      <DropdownMenu open={open} onOpenChange={setOpen}>
        <DropdownMenuTrigger aria-label="Ayuda" className="flex size-8 items-center justify-center rounded-md hover:bg-accent">
          <Info className="size-4" />
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" className="min-w-48">
          <DropdownMenuItem asChild>
            {/* The page-wide link interception takes the click itself, so the menu is closed just after it. */}
            <a href={QUICK_GUIDE_URL} onPointerUp={() => setTimeout(() => setOpen(false), 0)}>
              <CircleHelp />
              {texts.help.quickGuide}
            </a>
          </DropdownMenuItem>
          <UpdateMenuItems
            updater={notices.updater}
            developerMode={config?.developer_mode === true}
            onReleaseNotes={() => notices.setNotesOpen(true)}
            onCheck={() => void notices.checkFromMenu()}
          />
          <DropdownMenuSeparator />
          <DropdownMenuItem onSelect={() => setAbout(true)}>
            <Info />
            {texts.help.about}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <AboutDialog open={about} onOpenChange={setAbout} />
      {notices.notesOpen && (
        <Suspense fallback={null}>
          <ReleaseNotesDialog open={notices.notesOpen} onOpenChange={notices.setNotesOpen} />
        </Suspense>
      )}
    </>
  );
}
