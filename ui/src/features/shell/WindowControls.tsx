// WindowControls: minimise, maximise/restore and close, drawn as 10 × 10 outline icons.
import { useState } from "react";
import { clsx } from "clsx";
import { desktop } from "@/lib/desktop";
import { texts } from "@/texts";

// Joined, not merged: no class here overrides another, and the loading screen draws these controls before the page
// asks to be shown, where the class merger's first call (it builds its tables then, ~30 ms) would delay the window.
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
    <div role="group" aria-label={texts.windowControls.group} className={clsx("flex h-full", className)}>
      <button className={clsx(button, "hover:bg-accent")} aria-label={texts.windowControls.minimize} onClick={() => void desktop.minimize().catch(() => undefined)}>
        <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><path d="M0 5.5h10" /></svg>
      </button>
      <button className={clsx(button, "hover:bg-accent")} aria-label={maximized ? texts.windowControls.restore : texts.windowControls.maximize} onClick={() => void toggleMaximize()}>
        {maximized ? (
          <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><path d="M2.5 .5h7v7M.5 2.5h7v7h-7z" /></svg>
        ) : (
          <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><rect x=".5" y=".5" width="9" height="9" /></svg>
        )}
      </button>
      <button className={clsx(button, "hover:bg-[#E81123] hover:text-white")} aria-label={texts.windowControls.close} onClick={() => void desktop.close().catch(() => undefined)}>
        <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" fill="none"><path d="M0 0l10 10M10 0L0 10" /></svg>
      </button>
    </div>
  );
}
