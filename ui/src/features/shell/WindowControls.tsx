// WindowControls: minimise, maximise/restore and close, drawn as 10 × 10 outline icons.
import { useState } from "react";
import { desktop } from "@/lib/desktop";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";

const button = "flex h-full w-11 items-center justify-center text-foreground transition-colors";

export function WindowControls({ className }: { className?: string }) {
  const [maximized, setMaximized] = useState(false);
  const toggleMaximize = async () => {
    const now = await desktop.isMaximized().catch(() => maximized);
    if (now) await desktop.unmaximize().catch(() => undefined);
    else await desktop.maximize().catch(() => undefined);
    setMaximized(!now);
  };
  return (
    <div role="group" aria-label={texts.windowControls.group} className={cn("flex h-full", className)}>
      <button className={cn(button, "hover:bg-accent")} aria-label={texts.windowControls.minimize} onClick={() => void desktop.minimize().catch(() => undefined)}>
        <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><path d="M0 5.5h10" /></svg>
      </button>
      <button className={cn(button, "hover:bg-accent")} aria-label={maximized ? texts.windowControls.restore : texts.windowControls.maximize} onClick={() => void toggleMaximize()}>
        {maximized ? (
          <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><path d="M2.5 .5h7v7M.5 2.5h7v7h-7z" /></svg>
        ) : (
          <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><rect x=".5" y=".5" width="9" height="9" /></svg>
        )}
      </button>
      <button className={cn(button, "hover:bg-[#E81123] hover:text-white")} aria-label={texts.windowControls.close} onClick={() => void desktop.close().catch(() => undefined)}>
        <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><path d="M0 0l10 10M10 0L0 10" /></svg>
      </button>
    </div>
  );
}
