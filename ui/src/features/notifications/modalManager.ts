// ModalManager: the stack of open alert modals and their z-index (10000 + 10 × level at registration).
const BASE_Z = 10000;
const STEP = 10;

const stack: string[] = [];
const zIndexOf = new Map<string, number>();

export const ModalManager = {
  register(id: string): number {
    const known = zIndexOf.get(id);
    if (known !== undefined && stack.includes(id)) return known;
    const z = BASE_Z + STEP * stack.length;
    stack.push(id);
    zIndexOf.set(id, z);
    console.log("[ModalManager] Registered modal", id, z);
    return z;
  },
  unregister(id: string): void {
    const at = stack.indexOf(id);
    if (at < 0) return;
    stack.splice(at, 1);
    zIndexOf.delete(id);
    console.log("[ModalManager] Unregistered modal", id);
  },
  getZIndex(id: string): number {
    return zIndexOf.get(id) ?? BASE_Z;
  },
  openModals(): readonly string[] {
    return [...stack];
  },
};
