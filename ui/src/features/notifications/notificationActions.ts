// What an entry of the notification centre can ask of the screens that the centre does not import itself.
import type { NotificationEntry } from "./notificationStore";

/** Opens a conversation from an entry's action; the chat screens register it. */
export const notificationActions = { openThread: (_threadId: NotificationEntry["threadId"]) => {} };
