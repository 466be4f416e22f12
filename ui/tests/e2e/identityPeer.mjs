// Test-only loopback identity platform and Graph for browser tests through the real test host: the authorization
// page (its "#accept" button returns to the program's loopback callback with a code and the request's state), the
// token endpoint, and the three Graph requests of the sign-in. Also answers the organisation's configuration
// request with 404, so that nothing past sign-in reaches out. Its "#deny" link returns the provider's refusal
// instead; `user` overrides fields of the Graph profile, and `profile` may be changed while the peer runs. Mail
// requests are answered from a small sample mailbox (emailGraph.mjs); Teams, OneNote and OneDrive ones from a small
// workspace (switchGraph.mjs).
// Graph's calendar is served from `calendar` ({calendars, events, attachments by event id}), which tests fill: the
// calendar list, the calendar view of a period, one event, its attachments and the event search. Teams and OneNote
// requests are answered from small samples (teamsGraph.mjs, onenoteGraph.mjs), or from the switch test's workspace when
// `samples.workspace` is set. A test may make Graph refuse every request (`graph.refusal`: a status and Graph's JSON
// error document), the sign-in's own profile read included.
import { createServer } from "node:http";
import { answerMail, sampleMailbox } from "./emailGraph.mjs";
import { answerOneNote, sampleOneNote } from "./onenoteGraph.mjs";
import { answerTeams, sampleTeams } from "./teamsGraph.mjs";
import { answerWorkspace, sampleWorkspace } from "./switchGraph.mjs";

export async function startIdentityPeer({ email = "ana.perez@lumora.edu.example", user = {} } = {}) {
  let issued = 0;
  const profile = { id: "5f1c0a2e-user", displayName: "Ana Pérez", givenName: "Ana", surname: "Pérez", mail: email, userPrincipalName: email, jobTitle: "Docente", department: null, officeLocation: null, preferredLanguage: "es-ES", ...user };
  const requests = [];
  const mailbox = sampleMailbox();
  const teams = sampleTeams(Date.now(), { id: profile.id, displayName: profile.displayName });
  const onenote = sampleOneNote();
  const workspace = sampleWorkspace();
  // Teams and OneNote come from the views' samples unless a test asks for the small workspace instead.
  const samples = { workspace: false };
  const graph = { refusal: null };
  const calendar = { refusal: null, calendars: [{ id: "cal-main", name: "Calendario", isDefaultCalendar: true, canEdit: true, owner: { name: "Ana Pérez", address: email } }], events: [], attachments: {} };
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({ method: req.method, path: url.pathname, body });
      const json = (code, value) => { res.writeHead(code, { "Content-Type": "application/json" }); res.end(JSON.stringify(value)); };
      if (req.method === "GET" && url.pathname.endsWith("/oauth2/v2.0/authorize")) {
        const back = new URL(url.searchParams.get("redirect_uri"));
        back.searchParams.set("code", `code-${Date.now()}`);
        back.searchParams.set("state", url.searchParams.get("state") ?? "");
        const refused = new URL(url.searchParams.get("redirect_uri"));
        refused.searchParams.set("error", "access_denied");
        refused.searchParams.set("error_description", "The user declined.");
        refused.searchParams.set("state", url.searchParams.get("state") ?? "");
        const attr = (u) => u.href.replace(/"/g, "&quot;");
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        return res.end(`<!doctype html><title>Iniciar sesión</title><a id="accept" href="${attr(back)}">Aceptar</a> <a id="deny" href="${attr(refused)}">Rechazar</a>`);
      }
      if (req.method === "POST" && url.pathname.endsWith("/oauth2/v2.0/token")) {
        issued += 1;
        return json(200, { access_token: `access-${issued}`, token_type: "Bearer", refresh_token: `refresh-${issued}`, expires_in: 3600, scope: "openid profile User.Read" });
      }
      // A refusal's `type` sends its body as it is (an HTML page where JSON was due), else as Graph's JSON.
      const refuse = (r) => (r.type ? (res.writeHead(r.status, { "Content-Type": r.type }), res.end(r.body)) : json(r.status, r.body));
      if (graph.refusal && url.pathname.startsWith("/v1.0/")) return refuse(graph.refusal);
      if (req.method === "GET" && url.pathname === "/v1.0/me") {
        return json(200, profile);
      }
      const send = (code, type, bytes) => { res.writeHead(code, { "Content-Type": type }); res.end(bytes); };
      if (req.method === "GET" && answerMail(mailbox, url.pathname, json)) return;
      if (req.method === "GET" && !samples.workspace && answerTeams(teams, url.pathname, json, send)) return;
      if (req.method === "GET" && !samples.workspace && answerOneNote(onenote, url.pathname, json, send, `http://${req.headers.host}`)) return;
      if (req.method === "GET" && answerWorkspace(workspace, url.pathname, json, res)) return;
      if (req.method === "GET" && url.pathname === "/v1.0/me/calendars") return json(200, { value: calendar.calendars });
      // A test may make Graph refuse the calendar (a status and Graph's JSON error document).
      if (req.method === "GET" && url.pathname === "/v1.0/me/calendarView" && calendar.refusal) return refuse(calendar.refusal);
      if (req.method === "GET" && url.pathname === "/v1.0/me/calendarView") {
        const from = url.searchParams.get("startDateTime") ?? "";
        const to = url.searchParams.get("endDateTime") ?? "\uffff";
        return json(200, { value: calendar.events.filter((e) => e.start.dateTime < to && e.end.dateTime > from) });
      }
      const eventPath = /^\/v1\.0\/me\/events\/([^/]+)(\/attachments)?$/.exec(url.pathname);
      if (req.method === "GET" && eventPath) {
        const id = decodeURIComponent(eventPath[1]);
        const event = calendar.events.find((e) => e.id === id);
        if (!event) return json(404, { error: { code: "ErrorItemNotFound", message: "The specified object was not found in the store." } });
        return eventPath[2] ? json(200, { value: calendar.attachments[id] ?? [] }) : json(200, event);
      }
      if (req.method === "POST" && url.pathname === "/v1.0/search/query") {
        const words = (JSON.parse(body || "{}").requests?.[0]?.query?.queryString ?? "").toLowerCase().split(/\s+/).filter(Boolean);
        const found = calendar.events.filter((e) => words.every((w) => `${e.subject} ${e.bodyPreview ?? ""}`.toLowerCase().includes(w)));
        return json(200, { value: [{ hitsContainers: [{ total: found.length, moreResultsAvailable: false, hits: found.map((e) => ({ hitId: e.id, resource: e })) }] }] });
      }
      json(404, { error: { code: "NotFound" } });
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: base,
    graphUrl: `${base}/v1.0`,
    requests,
    profile,
    mailbox,
    workspace,
    samples,
    calendar,
    graph,
    teams,
    onenote,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}

/** A port that was free a moment ago on the loopback address. */
export async function freePort() {
  const probe = createServer();
  await new Promise((r) => probe.listen(0, "127.0.0.1", r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}
