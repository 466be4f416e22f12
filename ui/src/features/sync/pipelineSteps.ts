// The three steps of a pipeline run as the synchronisation popover draws them, from a progress record.
import type { PipelineProgress } from "./syncStore";

export const PIPELINE_STEPS = ["syncing", "indexing", "generating_embeddings"] as const;
export type PipelineStep = (typeof PIPELINE_STEPS)[number];
export type StepState = "pending" | "active" | "completed" | "failed";

/** The run's current phase: its `pipelinePhase`, or the step its `phase` belongs to. */
export function currentPhaseOf(record: Partial<PipelineProgress>): string | null {
  if (record.pipelinePhase) return record.pipelinePhase;
  if (!record.phase) return null;
  if (record.phase === "storage") return "indexing";
  if (record.phase === "embeddings") return "generating_embeddings";
  return "syncing";
}

export function stepStateOf(step: PipelineStep, record: Partial<PipelineProgress>): StepState {
  const current = currentPhaseOf(record);
  if (current === null) return "pending";
  const completed = Array.isArray(record.completedPhases) ? (record.completedPhases as string[]) : [];
  if (completed.includes(step)) return "completed";
  if (step === current) return "active";
  if (current === "failed") return "failed";
  const at = PIPELINE_STEPS.indexOf(current as PipelineStep);
  return at >= 0 && PIPELINE_STEPS.indexOf(step) < at ? "completed" : "pending";
}
