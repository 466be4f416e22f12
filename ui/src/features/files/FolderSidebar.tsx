// FolderSidebar "Carpetas": "Todos los archivos" and a tree of the indexed folders whose sub-folders are fetched when
// a node is first expanded. Each node selects its folder; its context menu reveals it and, for root folders,
// configures its filters or removes it from the index.
import { useEffect, useState } from "react";
import { ContextMenu } from "radix-ui";
import { ChevronDown, ChevronRight, Folder, FolderOpen, Home, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { AlertDialog, AlertDialogAction, AlertDialogCancel, AlertDialogContent, AlertDialogDescription, AlertDialogTitle } from "@/components/ui/dialog";
import { invoke } from "@/lib/bridge";
import { cn } from "@/lib/utils";
import { useConfig } from "@/features/shell/ConfigProvider";
import { removeFolderText, texts } from "@/texts";
import { useFilesStore } from "./filesStore";
import type { FolderStats } from "./fileModel";
import { foldersOf, useDeleteFolder, withFolderFilters, type FolderFilterConfig } from "./folderActions";
import { FolderFilterDialog } from "./FolderFilterEditor";
import { menuItemClass as menuItem } from "@/components/ui/menu";

const t = texts.files;

export interface TreeNode {
  path: string;
  name: string;
  fileCount: number;
  children?: TreeNode[];
  isLoading: boolean;
}

const toNode = (f: FolderStats): TreeNode => ({ path: f.path, name: f.name, fileCount: f.file_count, isLoading: false });

function replaceNode(nodes: TreeNode[], path: string, change: (n: TreeNode) => TreeNode): TreeNode[] {
  return nodes.map((n) => (n.path === path ? change(n) : n.children ? { ...n, children: replaceNode(n.children, path, change) } : n));
}


export function FolderSidebar() {
  const folders = useFilesStore((s) => s.folders);
  const selected = useFilesStore((s) => s.selectedFolder);
  const [tree, setTree] = useState<TreeNode[]>([]);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [removing, setRemoving] = useState<TreeNode | null>(null);
  const [configuring, setConfiguring] = useState<TreeNode | null>(null);
  const { config, updateConfig } = useConfig();
  const { deleteFolder } = useDeleteFolder();

  useEffect(() => setTree(folders.map(toNode)), [folders]);

  const toggle = async (node: TreeNode) => {
    const open = !expanded.has(node.path);
    setExpanded((s) => {
      const next = new Set(s);
      if (open) next.add(node.path);
      else next.delete(node.path);
      return next;
    });
    if (!open || node.children) return;
    setTree((nodes) => replaceNode(nodes, node.path, (n) => ({ ...n, isLoading: true })));
    let children: TreeNode[] = [];
    try {
      children = (await invoke<FolderStats[]>("get_subfolders_with_stats", { parentPath: node.path })).map(toNode);
    } catch (error) {
      console.error("Error loading subfolders:", error);
    }
    setTree((nodes) => replaceNode(nodes, node.path, (n) => ({ ...n, isLoading: false, children })));
  };

  const total = folders.reduce((sum, f) => sum + (f.file_count ?? 0), 0);
  const configured = configuring ? foldersOf(config).find((f) => f.path === configuring.path) : undefined;

  const renderNode = (node: TreeNode, depth: number, root: boolean) => {
    const isOpen = expanded.has(node.path);
    const showChevron = node.children === undefined || node.children.length > 0;
    return (
      <li key={node.path} role="treeitem" aria-expanded={showChevron ? isOpen : undefined} aria-selected={selected === node.path}>
        <ContextMenu.Root>
          <ContextMenu.Trigger asChild>
            <button
              type="button"
              className={cn(
                "flex w-full items-center gap-1 rounded-md py-1 pr-2 text-left text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring",
                selected === node.path && "bg-accent font-medium",
              )}
              style={{ paddingLeft: `${0.25 + depth * 0.75}rem` }}
              title={node.path}
              onClick={() => {
                void useFilesStore.getState().setSelectedFolder(node.path);
                void toggle(node);
              }}
            >
              <span className="flex size-4 shrink-0 items-center justify-center">
                {node.isLoading ? <Loader2 className="size-3 animate-spin" /> : showChevron ? isOpen ? <ChevronDown className="size-3" /> : <ChevronRight className="size-3" /> : null}
              </span>
              {isOpen ? <FolderOpen className="size-4 shrink-0 text-blue-500" /> : <Folder className="size-4 shrink-0 text-blue-500" />}
              <span className="min-w-0 flex-1 truncate">{node.name}</span>
              <span className="text-xs text-muted-foreground">{node.fileCount.toLocaleString("es-MX")}</span>
            </button>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            <ContextMenu.Content className="z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
              <ContextMenu.Item className={menuItem} onSelect={() => void invoke("reveal_file_in_system", { path: node.path }).catch((e) => console.error("Failed to reveal folder:", e))}>
                {t.revealFolder}
              </ContextMenu.Item>
              {root && (
                <>
                  <ContextMenu.Item className={menuItem} onSelect={() => setConfiguring(node)}>{t.configureFilters}</ContextMenu.Item>
                  <ContextMenu.Separator className="-mx-1 my-1 h-px bg-border" />
                  <ContextMenu.Item className={cn(menuItem, "text-destructive")} onSelect={() => setRemoving(node)}>{t.removeFromIndex}</ContextMenu.Item>
                </>
              )}
            </ContextMenu.Content>
          </ContextMenu.Portal>
        </ContextMenu.Root>
        {isOpen && node.children && node.children.length > 0 && (
          <ul role="group">{node.children.map((child) => renderNode(child, depth + 1, false))}</ul>
        )}
      </li>
    );
  };

  return (
    <aside aria-label={t.folders} className="flex w-60 shrink-0 flex-col border-l">
      <h2 className="px-4 py-3 text-sm font-semibold">{t.folders}</h2>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-4">
        <button
          type="button"
          className={cn(
            "mb-1 flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring",
            selected === null && "bg-accent font-medium",
          )}
          onClick={() => void useFilesStore.getState().setSelectedFolder(null)}
        >
          <Home className="size-4 shrink-0" />
          <span className="flex-1 truncate">{t.allFiles}</span>
          <span className="text-xs text-muted-foreground">{total.toLocaleString("es-MX")}</span>
        </button>
        {tree.length === 0 ? (
          <div className="px-2 py-6 text-center text-sm">
            <p className="font-medium">{t.noFolders}</p>
            <p className="text-xs text-muted-foreground">{t.noFoldersHint}</p>
          </div>
        ) : (
          <ul role="tree" aria-label={t.folders}>{tree.map((node) => renderNode(node, 0, true))}</ul>
        )}
      </div>

      <AlertDialog open={removing !== null} onOpenChange={(open) => !open && setRemoving(null)}>
        <AlertDialogContent>
          <AlertDialogTitle>{t.removeFolderTitle}</AlertDialogTitle>
          <AlertDialogDescription>{removing && removeFolderText(removing.name, removing.fileCount)}</AlertDialogDescription>
          <p className="text-sm text-muted-foreground">{t.removeFolderNote}</p>
          <div className="flex justify-end gap-2">
            <AlertDialogCancel asChild><Button variant="outline">{t.cancel}</Button></AlertDialogCancel>
            <AlertDialogAction asChild>
              <Button
                variant="destructive"
                onClick={() => {
                  const node = removing;
                  setRemoving(null);
                  if (node) void deleteFolder(node.path).catch(() => undefined);
                }}
              >
                {t.removeFromIndex}
              </Button>
            </AlertDialogAction>
          </div>
        </AlertDialogContent>
      </AlertDialog>

      <FolderFilterDialog
        open={configuring !== null}
        name={configuring?.name ?? ""}
        initial={configured?.filters}
        isNew={false}
        globalMaxFileSizeMb={config.max_file_size_mb as number | undefined}
        globalIgnoredExtensions={config.ignored_extensions as string[] | undefined}
        onCancel={() => setConfiguring(null)}
        onConfirm={async (filters: FolderFilterConfig) => {
          const node = configuring;
          if (!node) return;
          try {
            await updateConfig((fresh) => withFolderFilters(fresh, node.path, filters));
            setConfiguring(null);
          } catch (error) {
            console.error("Failed to save folder filters:", error);
          }
        }}
      />
    </aside>
  );
}
