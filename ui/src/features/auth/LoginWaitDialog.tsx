// LoginWaitDialog: open while a sign-in started from the card waits for the browser; any way of closing it cancels.
import { useRef } from "react";
import { ExternalLink, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { texts } from "@/texts";

export function LoginWaitDialog({ open, onCancel }: { open: boolean; onCancel: () => void }) {
  const panel = useRef<HTMLDivElement>(null);
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onCancel()}>
      {/* The panel, not "Cancelar", takes the focus: a repeated Enter from the e-mail field must not cancel. */}
      <DialogContent
        showClose={false}
        className="max-w-sm text-center outline-none"
        ref={panel}
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          panel.current?.focus();
        }}
      >
        <div className="mx-auto flex size-12 items-center justify-center rounded-full bg-primary/10 text-primary">
          <ExternalLink className="size-5" />
        </div>
        <DialogTitle>{texts.login.waitTitle}</DialogTitle>
        <DialogDescription>{texts.login.waitBody}</DialogDescription>
        <div className="flex items-center justify-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="size-4 animate-spin" />
          {texts.login.waiting}
        </div>
        <Button variant="outline" onClick={onCancel}>
          {texts.login.cancel}
        </Button>
      </DialogContent>
    </Dialog>
  );
}
