// LoadingScreen: shown until the warm-up configuration read has answered and half a second more has passed.
import { Loader2 } from "lucide-react";
import { platform } from "@/lib/bridge";
import { texts } from "@/texts";
import { WindowControls } from "./WindowControls";

export function LoadingScreen() {
  const mac = platform() === "macos";
  return (
    <div className="relative h-screen w-screen overflow-hidden bg-cover bg-center" style={{ backgroundImage: "url(/campus.svg)" }}>
      <div className="absolute inset-0 bg-black/60" />
      <div data-lumora-drag-region className="absolute inset-x-0 top-0 z-10 flex h-10 justify-end text-white">
        {mac ? <div className="w-20" /> : <WindowControls className="text-white [&_button]:text-white" />}
      </div>
      <div className="relative flex h-full flex-col items-center justify-center gap-6">
        <img src="/logo-mark.svg" alt="Lumora" className="w-64 drop-shadow-2xl" />
        <div className="lumora-fade-in flex items-center gap-2 text-sm text-white/80">
          <Loader2 className="size-4 animate-spin" />
          <span>{texts.loading}</span>
        </div>
      </div>
    </div>
  );
}
