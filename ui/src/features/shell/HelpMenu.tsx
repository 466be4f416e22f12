// HelpMenu: the quick guide link and the About dialog. (The release notes and update entries join it with the
// updater's screens.)
import { useEffect, useState } from "react";
import { CircleHelp, Info } from "lucide-react";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/menu";
import { desktop } from "@/lib/desktop";
import { texts } from "@/texts";

export const QUICK_GUIDE_URL = "https://lumora.edu.example/guia-rapida";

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
          <DropdownMenuSeparator />
          <DropdownMenuItem onSelect={() => setAbout(true)}>
            <Info />
            {texts.help.about}
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <AboutDialog open={about} onOpenChange={setAbout} />
    </>
  );
}
