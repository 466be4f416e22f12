// The tools overview of the chat input: the servers and their tools (loaded at the first opening), and a side panel
// with the parameters of the tool chosen.
import { memo, useState } from "react";
import { Box, Calendar, ChevronDown, FileSpreadsheet, FileText, Folder, Globe, Image, Loader2, Mail, MessageSquare, NotebookPen, Presentation, Search, Terminal, Video, Wrench } from "lucide-react";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/menu";
import { invoke } from "@/lib/bridge";
import { cn } from "@/lib/utils";
import { texts } from "@/texts";

interface ToolInfo { name: string; description?: string; input_schema?: JsonSchema }
interface ServerInfo { id: string; name: string; description?: string; tools: ToolInfo[] }
interface ServersResponse { enabled?: boolean; total_tools: number; servers: ServerInfo[] }
interface JsonSchema { type?: string | string[]; items?: JsonSchema; anyOf?: JsonSchema[]; oneOf?: JsonSchema[]; properties?: Record<string, JsonSchema>; required?: string[]; description?: string }

const SERVER_ICONS: Record<string, typeof Box> = {
  files: Folder, filesystem: Folder, excel: FileSpreadsheet, word: FileText, powerpoint: Presentation, pdf: FileText, documents: FileText,
  calendar: Calendar, email: Mail, teams: MessageSquare, onenote: NotebookPen, orgnav: Search, websearch: Globe, imagegen: Image,
  videogen: Video, shell: Terminal, scheduler: Calendar, sync: Box, meta: Wrench, external: Box,
};

/** The type shown for a parameter: "item[]" for arrays, alternatives without "null" joined by " | ", else "any". */
export function schemaType(s: JsonSchema | undefined): string {
  if (!s) return "any";
  if (s.type === "array") return `${s.items ? schemaType(s.items) : "any"}[]`;
  const alternatives = s.anyOf ?? s.oneOf ?? (Array.isArray(s.type) ? s.type.map((t) => ({ type: t })) : null);
  if (alternatives) return alternatives.map(schemaType).filter((t) => t !== "null").join(" | ") || "any";
  return typeof s.type === "string" ? s.type : "any";
}

function ToolPanel({ tool, server }: { tool: ToolInfo; server: string }) {
  const t = texts.chat.toolsPopover;
  const props = Object.entries(tool.input_schema?.properties ?? {});
  const required = new Set(tool.input_schema?.required ?? []);
  const row = ([name, s]: [string, JsonSchema]) => (
    <li key={name} className="flex flex-col">
      <div className="flex items-center gap-2"><span className="font-mono">{name}</span><span className="text-muted-foreground">{schemaType(s)}</span>
        {required.has(name) && <span className="rounded bg-muted px-1">{t.requiredBadge}</span>}</div>
      {s.description && <div className="text-muted-foreground">{s.description}</div>}
    </li>
  );
  return (
    <div className="flex w-72 flex-col gap-2 border-l pl-3 text-xs" data-tool-panel>
      <div className="font-mono text-sm">{tool.name}</div>
      <div className="text-muted-foreground">{server}</div>
      {tool.description && <div>{tool.description}</div>}
      {props.some(([n]) => required.has(n)) && <><div className="font-medium">{t.required}</div><ul className="flex flex-col gap-1">{props.filter(([n]) => required.has(n)).map(row)}</ul></>}
      {props.some(([n]) => !required.has(n)) && <><div className="font-medium">{t.optional}</div><ul className="flex flex-col gap-1">{props.filter(([n]) => !required.has(n)).map(row)}</ul></>}
    </div>
  );
}

export const ToolsPopover = memo(function ToolsPopover() {
  const [data, setData] = useState<ServersResponse | null>(null);
  const [loading, setLoading] = useState(false);
  const [openServer, setOpenServer] = useState<string | null>(null);
  const [chosen, setChosen] = useState<{ tool: ToolInfo; server: string } | null>(null);
  const t = texts.chat.toolsPopover;
  const load = async () => {
    if (data || loading) return;
    setLoading(true);
    try {
      setData(await invoke<ServersResponse>("get_mcp_servers_info"));
    } catch {
      // The popover stays empty; the next opening tries again.
    } finally {
      setLoading(false);
    }
  };
  return (
    <Popover onOpenChange={(o) => { if (o) void load(); else setChosen(null); }}>
      <PopoverTrigger asChild>
        <button type="button" aria-label={t.open} className="rounded p-1.5 hover:bg-accent"><Wrench className="size-4" /></button>
      </PopoverTrigger>
      <PopoverContent align="start" className="flex max-h-96 gap-3 p-3">
        <div className="flex w-72 flex-col gap-2 overflow-y-auto text-sm">
          <div className="font-medium">{t.title}</div>
          {loading && <Loader2 className="size-4 animate-spin" />}
          {data && (data.servers.length === 0 ? <div className="text-xs text-muted-foreground">{t.empty}</div> : (
            <>
              <div className="text-xs text-muted-foreground">{t.summary(data.total_tools, data.servers.length)}</div>
              <ul className="flex flex-col gap-1">
                {data.servers.map((s) => {
                  const Icon = SERVER_ICONS[s.id] ?? Box;
                  const open = openServer === s.id;
                  return (
                    <li key={s.id}>
                      <button type="button" aria-expanded={open} onClick={() => setOpenServer(open ? null : s.id)} className="flex w-full items-center gap-2 rounded px-1 py-1 hover:bg-accent">
                        <Icon className="size-4" /><span className="flex-1 text-left">{s.name}</span>
                        <span className="text-xs text-muted-foreground">{t.count(s.tools.length)}</span>
                        <ChevronDown className={cn("size-3.5", !open && "-rotate-90")} />
                      </button>
                      {open && (
                        <ul className="ml-6 flex flex-col">
                          {s.tools.map((tool) => (
                            <li key={tool.name}>
                              <button type="button" onClick={() => setChosen({ tool, server: s.name })} className="flex w-full flex-col rounded px-1 py-0.5 text-left hover:bg-accent">
                                <span className="font-mono text-xs">{tool.name}</span>
                                <span className="truncate text-xs text-muted-foreground">{tool.description}</span>
                              </button>
                            </li>
                          ))}
                        </ul>
                      )}
                    </li>
                  );
                })}
              </ul>
            </>
          ))}
        </div>
        {chosen && <ToolPanel tool={chosen.tool} server={chosen.server} />}
      </PopoverContent>
    </Popover>
  );
});
