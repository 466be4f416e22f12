// Test-only chat back end for the fake host: threads and stored messages in memory, models, attachments, and a turn
// driven by a script of the test (stream chunks, tools, approvals, citations, failures), emitted as the back end's
// window events and stored with its parts so that a reload shows what was streamed.
export function fakeChat(emit) {
  const chat = {
    threads: [],
    messages: new Map(),
    nextId: 1,
    approvals: new Map(),
    cancelled: new Set(),
    customModels: [],
    activeCustom: null,
    /** async (turn) => void — set by each test. */
    script: null,
  };
  const ok = (value = null) => ({ ok: true, value });
  const fail = (error) => ({ ok: false, error });
  const now = () => Math.floor(Date.now() / 1000);
  const store = (threadId, role, content, metadata) => {
    const rows = chat.messages.get(threadId) ?? [];
    rows.push({ id: chat.nextId++, role, content, created_at: now(), metadata: metadata ? JSON.stringify(metadata) : null });
    chat.messages.set(threadId, rows);
    const t = chat.threads.find((x) => x.id === threadId);
    if (t) t.updated_at = now() + chat.nextId;
  };

  function turnFor(threadId) {
    const parts = [];
    const toolCalls = [];
    let text = "";
    let iteration = 0;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const send = (event, payload) => emit(event, { ...payload, threadId });
    const turn = {
      threadId,
      sleep,
      cancelled: () => chat.cancelled.has(threadId),
      async chunk(t, delay = 15) {
        text += t;
        const last = parts.at(-1);
        if (last?.type === "text") last.text += t;
        else parts.push({ type: "text", text: t });
        send("chat-stream-chunk", { content: t });
        await sleep(delay);
      },
      async stream(t, size = 6, delay = 15) {
        for (let i = 0; i < t.length && !turn.cancelled(); i += size) await turn.chunk(t.slice(i, i + size), delay);
      },
      reasoning: (t) => send("chat-stream-reasoning", { content: t }),
      tool(name, args) {
        const id = `call-${chat.nextId++}`;
        const entry = { type: "tool-call", id, name, stage: "running", iteration, arguments: JSON.stringify(args) };
        parts.push(entry);
        send("mcp-tool-start", { tool_name: name, data: { iteration, arguments: entry.arguments, sub_agent: null } });
        // Like the back end, the user's answer to the call's approval stays with the stored call.
        const decided = () => (entry.approvalDecision ? { approval_decision: entry.approvalDecision } : {});
        return {
          approval(approvalId) {
            send("chat-tool-approval-request", { approvalId, toolName: name, arguments: entry.arguments, iteration });
            return new Promise((resolve) => chat.approvals.set(approvalId, resolve)).then((decision) => {
              entry.approvalDecision = decision;
              return decision;
            });
          },
          complete(result) {
            Object.assign(entry, { stage: "complete", resultText: result.result_text ?? null, resultCount: result.result_count ?? null, elapsedMs: result.elapsed_ms ?? null, resultPreview: result.result_preview ?? null });
            toolCalls.push({ name, stage: "complete", iteration, arguments: entry.arguments, result_text: result.result_text ?? null, elapsed_ms: result.elapsed_ms ?? null, ...decided() });
            send("mcp-tool-complete", { tool_name: name, data: { sub_agent: null, pipeline_metadata: null, result_count: null, result_preview: null, ...result } });
          },
          error(message) {
            Object.assign(entry, { stage: "error", errorMessage: message, elapsedMs: 5 });
            toolCalls.push({ name, stage: "error", iteration, arguments: entry.arguments, error_message: message, elapsed_ms: 5, ...decided() });
            send("mcp-tool-error", { tool_name: name, data: { sub_agent: null, elapsed_ms: 5, message } });
          },
        };
      },
      step() {
        iteration += 1;
        parts.push({ type: "step-start", iteration: iteration - 1 });
        text += "\n<!-- tool_break -->\n";
        send("chat-stream-step", { iteration });
      },
      complete(extra = {}) {
        const visible = text.replace(/\n<!-- tool_break -->\n/g, "\n\n");
        const meta = { parts, tool_calls: toolCalls, numbered_sources: extra.citations ?? [], elapsed_ms: 1234, token_usage: { total_tokens: 2048, prompt_tokens: 2000, completion_tokens: 48 }, context_size_tokens: 2000 };
        store(threadId, "assistant", text, meta);
        send("chat-stream-complete", { fullContent: visible, citations: meta.numbered_sources, tool_calls: toolCalls, token_usage: meta.token_usage, context_size_tokens: 2000, reasoning_content: null, elapsed_ms: 1234, finish_reason: extra.finish_reason ?? "stop", parts });
      },
      cancel() {
        store(threadId, "assistant", text, { parts, status: "cancelled" });
        send("chat-stream-cancelled", { fullContent: text, citations: [], tool_calls: toolCalls, parts });
      },
      // Like the back end: the answer's row keeps what had streamed and the sentence the user was told.
      fail(message) {
        store(threadId, "assistant", text, { parts, status: "error", error: message });
        throw message;
      },
    };
    return turn;
  }

  const commands = {
    get_chat_threads: () => ok([...chat.threads].sort((a, b) => b.updated_at - a.updated_at).slice(0, 50)),
    // The whole thread, or with a limit the window that ends at the newest message or just before `beforeId`.
    get_thread_messages: ({ threadId, limit, beforeId }) => {
      const all = chat.messages.get(threadId) ?? [];
      if (typeof limit !== "number") return ok(all);
      let end = all.length;
      if (typeof beforeId === "number") {
        end = all.findIndex((m) => m.id === beforeId);
        if (end < 0) return fail(`Message ${beforeId} not found in thread ${threadId}`);
      }
      const start = Math.max(0, end - limit);
      return ok({ messages: all.slice(start, end), earlier: start });
    },
    create_chat_thread: ({ title }) => {
      const id = chat.nextId++;
      chat.threads.push({ id, title, created_at: now(), updated_at: now() + id, source: "user", scheduled_task_id: null });
      return ok(id);
    },
    rename_chat_thread: ({ threadId, newTitle }) => {
      const t = chat.threads.find((x) => x.id === threadId);
      if (t) t.title = newTitle;
      return ok();
    },
    delete_chat_thread: ({ threadId }) => {
      chat.threads = chat.threads.filter((x) => x.id !== threadId);
      chat.messages.delete(threadId);
      return ok();
    },
    send_chat: async (args) => {
      const { threadId, message } = args;
      store(threadId, "user", message, { attachments: (args.attachedFiles ?? []).map((p) => ({ name: p.split("/").at(-1), type: "document", path: p })) });
      chat.cancelled.delete(threadId);
      const turn = turnFor(threadId);
      try {
        await (chat.script ?? (async (t) => { await t.stream("Hola."); t.complete(); }))(turn, args);
        return ok({});
      } catch (error) {
        return fail(String(error));
      }
    },
    cancel_chat: ({ threadId }) => (chat.cancelled.add(threadId), ok()),
    respond_to_tool_approval: ({ approvalId, decision }) => {
      if (!["reject", "allow_once", "allow_turn"].includes(decision)) return fail(`Invalid decision value: ${decision}`);
      chat.approvals.get(approvalId)?.(decision);
      chat.approvals.delete(approvalId);
      return ok();
    },
    fetch_context_items: () => ok([]),
    get_file_metadata_for_chat: ({ path }) => ok({ name: path.split("/").at(-1), size: 2048, thumbnail: null }),
    get_azure_model: () => ok("gpt-4o"),
    get_system_ai_models: () => ok([{ id: "system-gpt-4o", name: "GPT-4o", model_id: "gpt-4o", is_system: true, provider_config: { type: "azure_open_a_i", base_url: "" }, capabilities: { supports_reasoning: false, max_context_window: 128000, max_output_tokens: 16384 } }]),
    get_custom_ai_models: () => ok(chat.customModels),
    get_active_custom_model: () => ok(chat.activeCustom),
    get_active_model_entry: () => ok(chat.activeCustom ?? { id: "system-gpt-4o", name: "GPT-4o", model_id: "gpt-4o", is_system: true, capabilities: { max_context_window: 128000, max_output_tokens: 16384 } }),
    get_default_model: () => ok(null),
    refetch_system_models: () => ok(),
    switch_azure_model: () => ok(),
    switch_to_custom_model: ({ modelId }) => {
      chat.activeCustom = chat.customModels.find((m) => m.id === modelId) ?? null;
      return chat.activeCustom ? ok() : fail("Model not found");
    },
    add_custom_ai_model: ({ name, provider, endpoint, modelId, supportsReasoning }) => {
      const entry = { id: `custom-${chat.nextId++}`, name, model_id: modelId, is_system: false, provider_config: { type: provider === "lmstudio" ? "lm_studio" : "open_a_i", base_url: endpoint }, capabilities: { supports_reasoning: supportsReasoning, max_context_window: null, max_output_tokens: null } };
      chat.customModels.push(entry);
      return ok(entry);
    },
    test_custom_model_connection: () => ok(true),
    get_ai_styles: () => ok([{ id: "formal", name: "Formal", is_preset: true }, { id: "mio", name: "Breve", is_preset: false }]),
    get_active_style: () => ok(chat.activeStyle ?? null),
    set_active_style: ({ styleId }) => {
      chat.activeStyle = styleId ? { id: styleId, name: styleId === "mio" ? "Breve" : "Formal", is_preset: styleId !== "mio" } : null;
      return ok();
    },
    get_mcp_servers_info: () => ok({ enabled: true, total_tools: 2, servers: [{ id: "files", name: "Archivos", description: "", tools: [
      { name: "read_file", description: "Lee un archivo", input_schema: { type: "object", required: ["path"], properties: { path: { type: "string", description: "Ruta" }, lines: { type: "array", items: { type: "integer" } }, mode: { anyOf: [{ type: "string" }, { type: "null" }] } } } },
      { name: "get_file_info", description: "Información", input_schema: { type: "object", properties: {} } },
    ] }] }),
  };
  return { chat, commands };
}
