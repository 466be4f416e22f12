// Test-only stand-in for the desktop test host, used until the real one answers the page's start-up and sign-in
// commands: serves ui/dist with the host's content-security policy, a page bridge speaking the same protocol, a
// scripted back end, and a tiny identity provider whose sign-in page returns to the page through the
// "microsoft-oauth-callback" event, as the loopback callback server does.
import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { fakeChat } from "./fakeChat.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "../../dist");
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "media-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self'; " +
  "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

export const ALLOWED_DOMAINS = ["@lumora.edu.example", "@lumora.example", "@colegio-lumora.example", "@itl-lumora.example", "@negocios-lumora.example"];

function defaultConfig() {
  return { folders: [], individual_files: [], appearance: { theme: "system" }, privacy: {}, rag: {}, advanced: { pin: "" },
    integrations: {}, ai_models: [], developer_mode: false, survey_last_shown_at: Math.floor(Date.now() / 1000) };
}

function userFor(email) {
  const local = email.split("@")[0];
  return { id: "u-" + local, email, name: "maría josé " + local, given_name: "maría josé", picture: "", job_title: null,
    department: "Ingeniería", manager_name: null, tenant_id: "t" };
}

export async function startFakeHost() {
  const token = randomBytes(16).toString("hex");
  const state = {
    config: defaultConfig(),
    integrations: { onedrive_enabled: false, calendar_enabled: true, teams_enabled: false, outlook_enabled: false, onenote_enabled: false },
    sessionUser: null, storedUser: null, pendingLogin: null, setupComplete: true, calls: [], clients: new Set(),
    listeners: new Map(), nextListener: 1, eventId: 1,
  };
  const emit = (event, payload) => {
    const line = `data: ${JSON.stringify([{ event, id: state.eventId++, payload }])}\n\n`;
    for (const res of state.clients) res.write(line);
  };
  const fail = (error) => ({ ok: false, error });
  const ok = (value = null) => ({ ok: true, value });

  const commands = {
    get_config: () => ok(structuredClone(state.config)),
    update_config: ({ config }) => {
      if (!config || typeof config !== "object") return fail("invalid args `config` for command `update_config`: missing field `config`");
      if (config.survey_last_shown_at !== null && !Number.isInteger(config.survey_last_shown_at)) return fail("invalid type: floating point, expected i64");
      state.config = structuredClone(config);
      return ok();
    },
    check_setup_complete: () => ok(state.setupComplete),
    get_allowed_domains: () => ok(ALLOWED_DOMAINS),
    get_integrations_config: () => ok(state.integrations),
    get_current_user: () => ok(state.sessionUser),
    restore_microsoft_session: () => (state.storedUser ? ok((state.sessionUser = state.storedUser)) : fail("No stored tokens found")),
    start_microsoft_login: ({ email }) => {
      const s = randomBytes(8).toString("hex");
      state.pendingLogin = { email, state: s };
      return ok(`${state.origin}/__idp/authorize?state=${s}&login_hint=${encodeURIComponent(email)}`);
    },
    complete_microsoft_login: ({ code, state: s }) => {
      const pending = state.pendingLogin;
      if (!pending || s !== pending.state) return fail("Failed to complete authentication: CSRF token mismatch - potential security issue");
      if (code !== "code-" + pending.state) return fail("Failed to complete authentication: invalid_grant");
      state.pendingLogin = null;
      state.sessionUser = state.storedUser = userFor(pending.email);
      return ok(state.sessionUser);
    },
    refresh_microsoft_session: () => ok(true),
    logout_microsoft: () => {
      state.sessionUser = state.storedUser = null;
      return ok();
    },
    log_from_frontend: () => ok(),
    open_url_in_browser: () => ok(),
    retry_python_init: () => ok(),
    "plugin:event|listen": ({ event }) => ok(state.nextListener++),
    "plugin:event|unlisten": () => ok(),
    "plugin:event|emit": ({ event, payload }) => (emit(event, payload), ok()),
    "plugin:app|version": () => ok("1.1.0"),
    "plugin:window|is_maximized": () => ok(false),
    "plugin:window|is_focused": () => ok(true),
    "plugin:notification|is_permission_granted": () => ok(true),
    "plugin:notification|request_permission": () => ok("granted"),
  };
  const chatSide = fakeChat(emit);
  Object.assign(commands, chatSide.commands);
  const answer = (name, args) => {
    // A test may answer further commands through `state.overrides`.
    const handler = state.overrides?.[name] ?? commands[name];
    if (handler) return handler(args ?? {});
    if (/^plugin:(window|opener|notification|dialog|process)\|/.test(name)) return ok();
    return fail(`Command ${name} not found`);
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://x");
    const body = await new Promise((r) => { let b = ""; req.on("data", (c) => (b += c)); req.on("end", () => r(b)); });
    const authorised = (req.headers["x-lumora-token"] ?? url.searchParams.get("token")) === token;
    const json = (code, value) => { res.writeHead(code, { "Content-Type": "application/json" }); res.end(JSON.stringify(value)); };

    if (url.pathname === "/__lumora/bridge.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      return res.end(await readFile(join(here, "fakeBridge.js")));
    }
    if (url.pathname === "/__lumora/ipc") {
      if (!authorised) return json(403, {});
      const { cmd, args } = JSON.parse(body || "{}");
      state.calls.push({ cmd, args });
      return json(200, await answer(cmd, args));
    }
    if (url.pathname === "/__lumora/events") {
      if (!authorised) { res.writeHead(403); return res.end(); }
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      res.write(": open\n\n");
      state.clients.add(res);
      req.on("close", () => state.clients.delete(res));
      return;
    }
    if (url.pathname === "/__test/emit") {
      if (!authorised) return json(403, {});
      const { event, payload } = JSON.parse(body);
      emit(event, payload ?? null);
      return json(200, {});
    }
    if (url.pathname === "/__test/calls") return authorised ? json(200, state.calls) : json(403, {});
    // The identity provider: its page says who signs in, and its button returns to the loopback callback.
    if (url.pathname === "/__idp/authorize") {
      const s = url.searchParams.get("state");
      res.writeHead(200, { "Content-Type": "text/html" });
      return res.end(`<!doctype html><title>IdP</title><p>${url.searchParams.get("login_hint")}</p><a id="accept" href="/__idp/callback?code=code-${s}&state=${s}">Aceptar</a><a id="deny" href="/__idp/callback?error=access_denied">Rechazar</a>`);
    }
    if (url.pathname === "/__idp/callback") {
      const error = url.searchParams.get("error");
      emit("microsoft-oauth-callback", error ? { error, error_description: "denied" } : { code: url.searchParams.get("code"), state: url.searchParams.get("state") });
      res.writeHead(200, { "Content-Type": "text/html" });
      return res.end("<!doctype html><p>Listo</p>");
    }

    // Assets: the single-page fallback only for paths without an extension.
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, "");
    if (path === "" || !extname(path)) path = "index.html";
    try {
      let content = await readFile(join(dist, path));
      const type = TYPES[extname(path)] ?? "application/octet-stream";
      if (type === "text/html") content = Buffer.from(content.toString().replace("<head>", '<head>\n    <script src="/__lumora/bridge.js"></script>'));
      res.writeHead(200, { "Content-Type": type, "Content-Security-Policy": CSP, "X-Content-Type-Options": "nosniff" });
      res.end(content);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  state.origin = `http://127.0.0.1:${port}`;
  return {
    state,
    token,
    url: `${state.origin}/#token=${token}`,
    emit,
    chat: chatSide.chat,
    calls: (name) => state.calls.filter((c) => !name || c.cmd === name),
    userFor,
    async close() {
      for (const res of state.clients) res.end();
      await new Promise((r) => server.close(r));
    },
  };
}
