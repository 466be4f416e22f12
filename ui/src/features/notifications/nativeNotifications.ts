// Native notifications: permission at start, and sending with a per-key cool-down so repeated results of the
// same kind do not flood the desktop.
import { invoke } from "@/lib/bridge";
import { logger } from "@/lib/logger";

const MODULE = "native-notifications";
const lastSent = new Map<string, number>();

async function permissionGranted(): Promise<boolean> {
  if (typeof Notification !== "undefined" && (Notification.permission === "granted" || Notification.permission === "denied")) {
    return Notification.permission === "granted";
  }
  return (await invoke<boolean>("plugin:notification|is_permission_granted")) === true;
}

export async function initNativeNotifications(): Promise<void> {
  try {
    let granted = await permissionGranted();
    if (!granted) {
      const answer = await invoke<string>("plugin:notification|request_permission");
      granted = answer === "granted";
    }
    logger.info(MODULE, `Permission ${granted ? "granted" : "denied"}`);
  } catch (error) {
    logger.error(MODULE, `Init failed: ${String(error)}`);
  }
}

export interface NativeOptions {
  force?: boolean;
  cooldownMs?: number;
}

export async function sendNativeNotification(key: string, title: string, body: string, options: NativeOptions = {}): Promise<void> {
  const { force = false, cooldownMs = 60_000 } = options;
  const now = Date.now();
  const last = lastSent.get(key);
  if (!force && last !== undefined && now - last < cooldownMs) {
    logger.debug(MODULE, `Throttled: ${key}`);
    return;
  }
  lastSent.set(key, now);
  try {
    if (!(await permissionGranted())) {
      logger.debug(MODULE, "Skipped: permission not granted");
      return;
    }
    await invoke("plugin:notification|notify", { options: { title, body } });
    logger.info(MODULE, `Sent: ${title}`);
  } catch (error) {
    logger.error(MODULE, `Send failed: ${String(error)}`);
  }
}

/** Forgets the cool-down times (the page's life is their life; tests start afresh). */
export function resetNativeCooldowns() {
  lastSent.clear();
}
