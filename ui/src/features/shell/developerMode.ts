// The hidden developer-mode key sequence: five characters typed outside text fields, each within two seconds of
// the one before. The sequence is a build setting kept as base64 text.

export const SEQUENCE_BASE64 = (import.meta.env?.VITE_DEVELOPER_SEQUENCE as string | undefined) ?? "bHVtb3I=";
export const SEQUENCE_RESET_MS = 2000;

export function decodeSequence(base64: string): string {
  try {
    return atob(base64).toLowerCase();
  } catch {
    return "";
  }
}

/** The buffer after one typed key, and whether it completed the sequence. */
export function advanceSequence(buffer: string, key: string, sequence: string): { buffer: string; matched: boolean } {
  const next = buffer + key.toLowerCase();
  if (sequence.length > 0 && next === sequence) return { buffer: "", matched: true };
  if (!sequence.startsWith(next)) return { buffer: "", matched: false };
  return { buffer: next, matched: false };
}

/** Whether a key event can count toward the sequence at all. */
export function keyCounts(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; target: EventTarget | null }): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  if (event.key.length !== 1) return false;
  const target = event.target as HTMLElement | null;
  if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return false;
  return true;
}
