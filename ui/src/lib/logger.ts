// FrontendLogger: the page's log lines, kept in a ring of the newest 1000, written to the console and forwarded to
// the application log through `log_from_frontend` (every 5 seconds, when the page unloads, and at once after an
// error entry).
//
// Single script thread: two flushes may overlap, but each takes its own batch out of `pendingLogs` first, so no
// entry is ever sent twice.
import { invoke } from "./bridge";

export type LogLevel = "DEBUG" | "INFO" | "WARN" | "ERROR";

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  module: string;
  message: string;
  data?: unknown;
}

export const MAX_LOGS = 1000;
export const FLUSH_INTERVAL_MS = 5000;

type Send = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

// The data of one entry as JSON text. A value that cannot be written (a cycle, a BigInt) is replaced by a note, so
// one bad entry never costs the rest of its batch.
function dataText(data: unknown): string | null {
  if (data === undefined) return null;
  try {
    const text = JSON.stringify(data);
    return text === undefined ? null : text;
  } catch (error) {
    return JSON.stringify(`[unserialisable data: ${error instanceof Error ? error.message : String(error)}]`);
  }
}

export class FrontendLogger {
  logs: LogEntry[] = [];
  pendingLogs: LogEntry[] = [];
  private readonly send: Send;
  private readonly now: () => Date;

  constructor(options: { send?: Send; now?: () => Date; autoFlush?: boolean } = {}) {
    this.send = options.send ?? ((cmd, args) => invoke(cmd, args));
    this.now = options.now ?? (() => new Date());
    if (options.autoFlush !== false && typeof window !== "undefined") {
      setInterval(() => void this.flush(), FLUSH_INTERVAL_MS);
      window.addEventListener("beforeunload", () => void this.flush());
    }
  }

  debug(module: string, message: string, data?: unknown) { this.write("DEBUG", module, message, data); }
  info(module: string, message: string, data?: unknown) { this.write("INFO", module, message, data); }
  warn(module: string, message: string, data?: unknown) { this.write("WARN", module, message, data); }
  error(module: string, message: string, data?: unknown) { this.write("ERROR", module, message, data); }

  private write(level: LogLevel, module: string, message: string, data?: unknown) {
    const entry: LogEntry = { timestamp: this.now().toISOString(), level, module, message };
    if (data !== undefined) entry.data = data;
    this.logs.push(entry);
    if (this.logs.length > MAX_LOGS) this.logs.splice(0, this.logs.length - MAX_LOGS);
    this.pendingLogs.push(entry);

    const line = `[${entry.timestamp}] [${level}] [${module}] ${message}`;
    const extra = data === undefined ? "" : data;
    if (level === "ERROR") console.error(line, extra);
    else if (level === "WARN") console.warn(line, extra);
    else console.log(line, extra);

    if (level === "ERROR") void this.flush();
  }

  /** Sends every pending entry, in order, one `log_from_frontend` call each; never retries. */
  async flush(): Promise<void> {
    if (this.pendingLogs.length === 0) return;
    const batch = this.pendingLogs;
    this.pendingLogs = [];
    try {
      for (const entry of batch) {
        try {
          await this.send("log_from_frontend", {
            level: entry.level,
            module: entry.module,
            message: entry.message,
            data: dataText(entry.data),
          });
        } catch (error) {
          const text = error instanceof Error ? error.message : String(error);
          // The command missing altogether is not worth a console line per entry.
          if (!text.includes("log_from_frontend")) console.error("Failed to send log to backend:", error);
        }
      }
    } catch (error) {
      console.error("Failed to flush logs:", error);
    }
  }
}

/** The page's one logger, created when the script loads. */
export const logger = new FrontendLogger({ autoFlush: typeof window !== "undefined" && !import.meta.env?.VITEST });
