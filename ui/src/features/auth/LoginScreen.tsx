// LoginScreen: the product panel on the left (wide windows only) and the sign-in card on the right.
import { useEffect, useState } from "react";
import { platform } from "@/lib/bridge";
import { desktop } from "@/lib/desktop";
import { texts } from "@/texts";
import { WindowControls } from "@/features/shell/WindowControls";
import { LoginCard } from "./LoginCard";

export function LoginScreen() {
  const [version, setVersion] = useState("");
  useEffect(() => {
    void desktop.version().then(setVersion, () => undefined);
  }, []);
  const mac = platform() === "macos";
  return (
    <div className="relative flex h-screen w-screen overflow-hidden bg-background">
      <div data-lumora-drag-region className="absolute inset-x-0 top-0 z-20 flex h-10 justify-end">
        {mac ? <div className="w-20" /> : <WindowControls />}
      </div>
      <aside className="hidden w-1/2 items-center justify-center bg-black px-10 text-white lg:flex">
        <div className="flex h-full max-w-md flex-col justify-center gap-8 py-16">
          <div className="flex items-center gap-4">
            <img src="/logo-mark-white.svg" alt="" className="size-14" />
            <h1 className="text-5xl font-bold tracking-tight">{texts.login.heroTitle}</h1>
          </div>
          <p className="text-lg text-gray-400">{texts.login.heroSubtitle}</p>
          <ol className="flex flex-col gap-5">
            {texts.login.steps.map(([title, description], i) => (
              <li key={title} className="flex gap-4">
                <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-gray-800 text-sm font-semibold text-gray-300">{i + 1}</span>
                <div>
                  <p className="font-bold">{title}</p>
                  <p className="text-sm text-gray-400">{description}</p>
                </div>
              </li>
            ))}
          </ol>
          <div className="mt-auto flex flex-col gap-4">
            <p className="text-xs text-gray-500">
              {texts.login.release}
              {version}
            </p>
            <div className="flex gap-4">
              {[1, 2, 3].map((n) => (
                <img key={n} src={`/institutions/inst-${n}.svg`} alt="" className="h-8 opacity-70 transition-opacity hover:opacity-100" />
              ))}
            </div>
          </div>
        </div>
      </aside>
      <main className="flex flex-1 items-center justify-center px-6">
        <div className="w-full max-w-md">
          <LoginCard />
        </div>
      </main>
    </div>
  );
}
