// The chat's records as the screens hold them: threads, displayed messages and the parts of an answer.

export interface ChatThread {
  id: number;
  title: string;
  created_at: number;
  updated_at: number;
  source: string;
  scheduled_task_id: string | null;
}

export type ToolStage = "running" | "complete" | "error" | string;
export type ApprovalDecision = "reject" | "allow_once" | "allow_turn";

export interface StageInfo {
  name: string;
  output_count?: number;
  elapsed_ms?: number;
}

export interface PipelineMetadata {
  stages?: StageInfo[];
  source_counts?: Record<string, number>;
  unique_files?: number;
  total_elapsed_ms?: number;
}

export interface ToolCallPart {
  type: "tool-call";
  id: string;
  name: string;
  stage: ToolStage;
  iteration?: number;
  arguments?: string | null;
  resultCount?: number | null;
  resultPreview?: unknown[] | null;
  resultText?: string | null;
  elapsedMs?: number | null;
  pipelineMetadata?: PipelineMetadata | null;
  completedStages?: StageInfo[];
  progressMessage?: string;
  errorMessage?: string | null;
  approvalId?: string;
  approvalDecision?: ApprovalDecision | null;
  subAgent?: string;
}

export type MessagePart =
  | { type: "text"; text: string }
  | { type: "reasoning"; text: string }
  | { type: "step-start"; iteration: number }
  | ToolCallPart;

export interface Citation {
  id: string | number;
  citation_type?: string;
  ref_number: number;
  name?: string;
  path?: string;
  origin?: string;
  start_datetime?: string | null;
  end_datetime?: string | null;
  location?: string | null;
  section_title?: string | null;
  page_number?: number | null;
  excerpt?: string | null;
}

export interface TokenUsage {
  prompt_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
  reasoning_tokens?: number;
  cached_input_tokens?: number;
}

export interface Attachment {
  name: string;
  type: "image" | "document";
  path: string;
}

export interface ContextItemMeta {
  type: string;
  title: string;
  path?: string | null;
}

export interface DisplayMessage {
  id: number;
  /** The row's id in the thread's store, for a message read back from it (a message of this session has none). */
  storedId?: number;
  role: "user" | "assistant";
  content: string;
  timestamp: number;
  metadata?: string | null;
  parts: MessagePart[];
  toolCalls?: ToolCallPart[];
  numberedSources?: Citation[];
  attachments?: Attachment[];
  contextItems?: ContextItemMeta[];
  elapsedMs?: number;
  tokenUsage?: TokenUsage;
  contextSizeTokens?: number;
  reasoningContent?: string;
  status?: "cancelled" | "error";
  /** The sentence the user was told when the turn failed, kept with the answer's row. */
  errorText?: string;
}

export type ChatErrorCode = "SEND_FAILED" | "THREAD_CREATE_FAILED" | "STREAM_ERROR" | "NETWORK_ERROR" | "UNKNOWN";

export interface ChatError {
  code: ChatErrorCode;
  title: string;
  description: string;
}

export interface ThreadState {
  messages: DisplayMessage[];
  streamingParts: MessagePart[];
  streamingActive: boolean;
  chatError: ChatError | null;
  /**
   * How many stored messages come before `messages[0]`: the page holds only a window of a thread's newest messages
   * and reads older ones back when the list is scrolled up to them.
   */
  earlier: number;
  /** When the run tries the model again after the service asked it to wait (ms since the epoch); absent otherwise. */
  retryAt?: number | null;
}

export const freshThreadState = (): ThreadState => ({ messages: [], streamingParts: [], streamingActive: false, chatError: null, earlier: 0 });
