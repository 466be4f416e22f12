// Test-only mailbox of the loopback Graph peer: one inbox with a few recent messages, answering the requests a
// mail synchronisation and the reading pane make (folder list, a folder's message pages, one message in full).
// One message carries what a hostile sender would write: a script, an event handler and a remote tracking image.
const HOUR = 3_600_000;

export function sampleMailbox(now = Date.now()) {
  const at = (ms) => new Date(now - ms).toISOString().replace(/\.\d{3}Z$/, "Z");
  const person = (name, address) => ({ emailAddress: { name, address } });
  const messages = [
    {
      id: "msg-1", subject: "Presupuesto del laboratorio", receivedDateTime: at(HOUR), isRead: false, importance: "high", hasAttachments: true,
      from: person("Luis Gómez", "luis.gomez@lumora.edu.example"), toRecipients: [person("Ana Pérez", "ana.perez@lumora.edu.example")],
      ccRecipients: [person("Dirección", "direccion@lumora.edu.example")], bodyPreview: "Adjunto el presupuesto revisado para el próximo semestre.",
      body: { contentType: "html", content: '<p onclick="alert(1)">Adjunto el <b>presupuesto</b> revisado para el próximo semestre.</p><script>document.title="x"</script><img src="https://tracker.example/pixel.gif?u=ana" alt="pixel"><table border="1"><tr><td>Equipo</td><td>12 000</td></tr></table>' },
      webLink: "https://outlook.office.com/mail/id/msg-1", conversationId: "c1",
    },
    {
      id: "msg-2", subject: "Horario de tutorías", receivedDateTime: at(26 * HOUR), isRead: true, importance: "normal", hasAttachments: false,
      from: person("Marta Ruiz", "marta.ruiz@lumora.edu.example"), toRecipients: [person("Ana Pérez", "ana.perez@lumora.edu.example")],
      ccRecipients: [], bodyPreview: "Las tutorías pasan al jueves a las 10:00.",
      body: { contentType: "html", content: "<p>Las tutorías pasan al <i>jueves</i> a las 10:00.</p>" },
      webLink: "https://outlook.office.com/mail/id/msg-2", conversationId: "c2",
    },
    {
      id: "msg-3", subject: "Recordatorio: entrega de notas", receivedDateTime: at(72 * HOUR), isRead: true, importance: "low", hasAttachments: false,
      from: person("Secretaría", "secretaria@lumora.edu.example"), toRecipients: [person("Ana Pérez", "ana.perez@lumora.edu.example")],
      ccRecipients: [], bodyPreview: "La entrega de notas cierra el viernes.",
      body: { contentType: "text", content: "La entrega de notas cierra el viernes.\nGracias." },
      webLink: "https://outlook.office.com/mail/id/msg-3", conversationId: "c3",
    },
  ];
  return { folders: [{ id: "inbox-1", displayName: "Inbox", childFolderCount: 0, unreadItemCount: 1, totalItemCount: messages.length }], messages };
}

/** Answers a mail request of the Graph peer; false when `path` is no mail request. */
export function answerMail(mailbox, path, json) {
  if (path === "/v1.0/me/mailFolders") return json(200, { value: mailbox.folders }), true;
  const page = /^\/v1\.0\/me\/mailFolders\/([^/]+)\/messages$/.exec(path);
  if (page) {
    // A listing carries no bodies; the full message is read one by one.
    const value = mailbox.messages.map(({ body, ...listed }) => listed);
    return json(200, { "@odata.count": value.length, value }), true;
  }
  const one = /^\/v1\.0\/me\/messages\/([^/]+)$/.exec(path);
  if (one) {
    const message = mailbox.messages.find((m) => m.id === decodeURIComponent(one[1]));
    return message ? json(200, message) : json(404, { error: { code: "ErrorItemNotFound" } }), true;
  }
  return false;
}
