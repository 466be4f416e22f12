// One preview's data: a single command run when the preview is shown and again for a new path; an answer that
// arrives after the path changed is dropped.
import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";

export type PreviewData<T> = { status: "loading" } | { status: "ready"; data: T } | { status: "error"; error: unknown };

export function usePreviewData<T>(command: string, args: Record<string, unknown> | null): PreviewData<T> {
  const [state, setState] = useState<PreviewData<T>>({ status: "loading" });
  const key = args ? JSON.stringify(args) : "";
  useEffect(() => {
    if (!args) {
      setState({ status: "error", error: null });
      return;
    }
    let live = true;
    setState({ status: "loading" });
    invoke<T>(command, args).then(
      (data) => live && setState({ status: "ready", data }),
      (error) => live && setState({ status: "error", error }),
    );
    return () => {
      live = false;
    };
    // `key` stands for the arguments' content, so equal arguments in a new object do not reload.
  }, [command, key]);
  return state;
}
