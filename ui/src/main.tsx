import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./App";
import { logger } from "@/lib/logger";

createRoot(document.getElementById("root")!, {
  // React retried a render that threw and the retry drew the screen: nothing is lost, so this is a warning in the
  // log, with the error that started it, not an uncaught error of the page.
  onRecoverableError: (error, info) => {
    const cause = error instanceof Error ? error.cause : undefined;
    logger.warn("App", "A rendering error was recovered", {
      error: String(error),
      cause: cause instanceof Error ? (cause.stack ?? cause.message) : String(cause ?? ""),
      componentStack: info.componentStack ?? "",
    });
  },
}).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
