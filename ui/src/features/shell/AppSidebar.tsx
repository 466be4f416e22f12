// AppSidebar: the navigation column under the title bar, collapsed to icons at every start.
import { useEffect } from "react";
import { create } from "zustand";
import { Calendar, Clock, Cloud, Folder, Mail, MessageSquare, NotebookPen, Settings, Users } from "lucide-react";
import { Tooltip } from "@/components/ui/menu";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";
import { useIntegrationsStore, type IntegrationsConfig } from "@/features/integrations/integrationsStore";
import { useTheme } from "./ThemeProvider";
import { useViewStore, type ViewKey } from "./viewStore";

interface SidebarState {
  open: boolean;
  toggle(): void;
}
export const useSidebar = create<SidebarState>()((set, get) => ({ open: false, toggle: () => set({ open: !get().open }) }));

const MAIN: [ViewKey, React.ComponentType<{ className?: string }>][] = [
  ["chat", MessageSquare],
  ["files", Folder],
  ["scheduler", Clock],
];
const MICROSOFT: [ViewKey, React.ComponentType<{ className?: string }>, keyof IntegrationsConfig][] = [
  ["onedrive", Cloud, "onedrive_enabled"],
  ["calendar", Calendar, "calendar_enabled"],
  ["teams", Users, "teams_enabled"],
  ["outlook", Mail, "outlook_enabled"],
  ["onenote", NotebookPen, "onenote_enabled"],
];

function Entry({ label, icon: Icon, active, disabled, onClick, open }: { label: string; icon: React.ComponentType<{ className?: string }>; active?: boolean; disabled?: boolean; onClick?: () => void; open: boolean }) {
  const button = (
    <button
      aria-label={label}
      aria-current={active ? "page" : undefined}
      aria-disabled={disabled || undefined}
      onClick={disabled ? undefined : onClick}
      className={cn(
        "flex h-8 w-full items-center gap-2 rounded-md px-2 text-sm hover:bg-sidebar-accent",
        active && "bg-background font-medium shadow-sm",
        disabled && "cursor-not-allowed opacity-50 hover:bg-transparent",
      )}
    >
      <Icon className="size-4 shrink-0" />
      {open && <span className="truncate">{label}</span>}
    </button>
  );
  const tip = disabled ? texts.sidebar.integrationDisabled : open ? null : label;
  return <li>{tip ? <Tooltip content={tip}>{button}</Tooltip> : button}</li>;
}

export function AppSidebar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const open = useSidebar((s) => s.open);
  const activeView = useViewStore((s) => s.activeView);
  const setActiveView = useViewStore((s) => s.setActiveView);
  const integrations = useIntegrationsStore((s) => s.config);
  const { theme } = useTheme();
  const dark = theme === "dark" || (theme === "system" && document.documentElement.classList.contains("dark"));

  useEffect(() => {
    void useIntegrationsStore.getState().load();
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "b") {
        event.preventDefault();
        useSidebar.getState().toggle();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  return (
    <nav
      aria-label="Barra lateral"
      data-state={open ? "expanded" : "collapsed"}
      className={cn("flex shrink-0 flex-col gap-4 border-r bg-sidebar p-2 text-sidebar-foreground transition-[width] duration-200", open ? "w-64" : "w-12")}
      style={{ height: "var(--sidebar-height)" }}
    >
      <div className="flex h-8 items-center gap-2 px-1">
        <img src={dark ? "/logo-mark-grey.svg" : "/logo-mark.svg"} alt="" className="size-6 shrink-0" />
        {open && <span className="truncate font-bold">{texts.sidebar.productName}</span>}
      </div>
      <ul className="flex flex-col gap-1">
        {MAIN.map(([key, icon]) => (
          <Entry key={key} label={texts.views[key]} icon={icon} open={open} active={activeView === key} onClick={() => setActiveView(key)} />
        ))}
        <Entry label={texts.sidebar.settings} icon={Settings} open={open} onClick={onOpenSettings} />
      </ul>
      <div>
        {open && <p className="px-2 pb-1 text-xs font-medium text-muted-foreground">{texts.sidebar.microsoftGroup}</p>}
        <ul className="flex flex-col gap-1">
          {MICROSOFT.map(([key, icon, flag]) => (
            <Entry key={key} label={texts.views[key]} icon={icon} open={open} active={activeView === key} disabled={!integrations?.[flag]} onClick={() => setActiveView(key)} />
          ))}
        </ul>
      </div>
    </nav>
  );
}
