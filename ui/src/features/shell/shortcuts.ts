// The keyboard shortcuts of the shell and their matching rule, kept free of React so they can be tested alone.
import { texts } from "@/texts";

export type ShortcutAction = "chat" | "files" | "settings" | "shortcuts" | "escape" | "miniChat";

export interface Shortcut {
  key: string;
  ctrlOrMeta: boolean;
  description: string;
  category: "Navigation" | "General";
  action: ShortcutAction;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { key: "1", ctrlOrMeta: true, description: texts.shortcuts.goChat, category: "Navigation", action: "chat" },
  { key: "2", ctrlOrMeta: true, description: texts.shortcuts.goFiles, category: "Navigation", action: "files" },
  { key: ",", ctrlOrMeta: true, description: texts.shortcuts.openSettings, category: "General", action: "settings" },
  { key: "F1", ctrlOrMeta: false, description: texts.shortcuts.showShortcuts, category: "General", action: "shortcuts" },
  { key: "Escape", ctrlOrMeta: false, description: texts.shortcuts.closeModals, category: "General", action: "escape" },
  { key: ".", ctrlOrMeta: true, description: texts.shortcuts.toggleMiniChat, category: "General", action: "miniChat" },
];

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/**
 * The first entry that matches the key event, or null. While `held` (a dialog opened by shortcut is open, or the
 * account domain was refused) only Escape is active.
 */
export function matchShortcut(event: KeyLike, held: boolean): Shortcut | null {
  if (event.shiftKey || event.altKey) return null;
  const ctrl = event.ctrlKey || event.metaKey;
  for (const entry of SHORTCUTS) {
    if (entry.key.toLowerCase() !== event.key.toLowerCase()) continue;
    if (entry.ctrlOrMeta !== ctrl) continue;
    if (held && entry.action !== "escape") continue;
    return entry;
  }
  return null;
}

export function shortcutLabel(entry: Shortcut, mac: boolean): string {
  return entry.ctrlOrMeta ? `${mac ? "⌘" : "Ctrl"} + ${entry.key}` : entry.key;
}
