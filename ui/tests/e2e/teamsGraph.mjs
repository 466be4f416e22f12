// Test-only Teams of the loopback Graph peer: one team with two channels, a group chat with a long conversation
// and a one-to-one chat, and one member's profile photo — the requests a Teams synchronisation and the view's
// avatars make. One message carries what a hostile sender would write: a script, an event handler and a remote
// tracking image; another is longer than the stored preview.
const MINUTE = 60_000;
// A 1×1 PNG.
export const PHOTO_PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

export const LONG_MESSAGE = "Resumen de la reunión: " + "revisamos los horarios de tutoría, el calendario de exámenes y la entrega de notas. ".repeat(4) + "Fin del resumen.";

export function sampleTeams(now = Date.now(), me = { id: "5f1c0a2e-user", displayName: "Ana Pérez" }) {
  const at = (minutesAgo) => new Date(now - minutesAgo * MINUTE).toISOString().replace(/\.\d{3}Z$/, "Z");
  const vaz = { id: "u-vaz", displayName: "Vaz Ortega" };
  const zuze = { id: "u-zuze", displayName: "Zuze Lima" };
  const luis = { id: "u-luis", displayName: "Luis Gómez" };
  let n = 0;
  const message = (from, content, minutesAgo) => ({
    id: `msg-${++n}`, from: { user: from }, body: { contentType: "html", content }, createdDateTime: at(minutesAgo), lastModifiedDateTime: at(minutesAgo),
    webUrl: `https://teams.microsoft.com/l/message/${n}`, importance: "normal", attachments: [],
  });
  const member = (user, email) => ({ id: `member-${user.id}`, displayName: user.displayName, email });
  const group = [
    message(vaz, "<p>Buenos días, ¿revisamos el <b>acta</b> hoy?</p>", 300),
    message(me, "<p>Sí, a las 10:00.</p>", 290),
    message(zuze, '<p onclick="alert(1)">Adjunto la propuesta</p><script>document.title="x"</script><img src="https://tracker.example/pixel.gif?u=ana">', 280),
    message(vaz, `<p>${LONG_MESSAGE}</p>`, 270),
    ...Array.from({ length: 36 }, (_, i) => message(i % 3 === 0 ? me : i % 3 === 1 ? vaz : zuze, `<p>Mensaje número ${i + 1} del hilo.</p>`, 260 - i * 5)),
  ];
  const direct = [message(luis, "<p>¿Tienes la lista de asistencia?</p>", 120), message(me, "<p>Te la envío ahora.</p>", 110)];
  const general = [message(vaz, "<p>Bienvenidos al claustro.</p>", 600), message(zuze, "<p>Recordad la evaluación del viernes.</p>", 500)];
  return {
    chats: [
      { id: "chat-group", chatType: "group", topic: null, webUrl: "https://teams.microsoft.com/l/chat/group", createdDateTime: at(2000), lastUpdatedDateTime: at(80),
        members: [member(me, "ana.perez@lumora.edu.example"), member(vaz, "vaz@lumora.edu.example"), member(zuze, "zuze@lumora.edu.example")], messages: group },
      { id: "chat-direct", chatType: "oneOnOne", topic: null, webUrl: "https://teams.microsoft.com/l/chat/direct", createdDateTime: at(3000), lastUpdatedDateTime: at(110),
        members: [member(me, "ana.perez@lumora.edu.example"), member(luis, "luis.gomez@lumora.edu.example")], messages: direct },
    ],
    teams: [{
      id: "team-claustro", displayName: "Claustro de profesores", description: "Equipo del claustro", webUrl: "https://teams.microsoft.com/l/team/claustro", createdDateTime: at(90_000),
      channels: [
        { id: "chan-general", displayName: "General", description: null, webUrl: "https://teams.microsoft.com/l/channel/general", messages: general },
        { id: "chan-actas", displayName: "Actas", description: null, webUrl: "https://teams.microsoft.com/l/channel/actas", messages: [] },
      ],
    }],
    photos: { [vaz.id]: PHOTO_PNG },
  };
}

const strip = ({ members, messages, channels, ...rest }) => rest;

/** Answers a Teams request of the Graph peer; false when `path` is no Teams request. */
export function answerTeams(teams, path, json, send) {
  if (path === "/v1.0/me/chats") return json(200, { value: teams.chats.map(strip) }), true;
  const chat = /^\/v1\.0\/me\/chats\/([^/]+)\/(members|messages)$/.exec(path);
  if (chat) {
    const found = teams.chats.find((c) => c.id === decodeURIComponent(chat[1]));
    if (!found) return json(404, { error: { code: "NotFound" } }), true;
    // Graph answers a chat's messages newest first.
    return json(200, { value: chat[2] === "members" ? found.members : [...found.messages].reverse() }), true;
  }
  if (path === "/v1.0/me/joinedTeams") return json(200, { value: teams.teams.map(strip) }), true;
  const channels = /^\/v1\.0\/teams\/([^/]+)\/channels$/.exec(path);
  if (channels) {
    const team = teams.teams.find((t) => t.id === decodeURIComponent(channels[1]));
    return team ? json(200, { value: team.channels.map(strip) }) : json(404, { error: { code: "NotFound" } }), true;
  }
  const channel = /^\/v1\.0\/teams\/([^/]+)\/channels\/([^/]+)\/messages$/.exec(path);
  if (channel) {
    const found = teams.teams.find((t) => t.id === decodeURIComponent(channel[1]))?.channels.find((c) => c.id === decodeURIComponent(channel[2]));
    return found ? json(200, { value: [...found.messages].reverse() }) : json(404, { error: { code: "NotFound" } }), true;
  }
  const photo = /^\/v1\.0\/users\/([^/]+)\/photo\/\$value$/.exec(path);
  if (photo) {
    const bytes = teams.photos[decodeURIComponent(photo[1])];
    if (!bytes) return json(404, { error: { code: "ImageNotFound", message: "The photo wasn't found." } }), true;
    return send(200, "image/png", bytes), true;
  }
  return false;
}
