// Test-only Teams, OneNote and OneDrive content of the loopback Graph peer, enough for one synchronisation of each:
// a team with a channel and a chat with their messages, a notebook with a section and two pages, and a OneDrive
// folder holding one text file. Answers only the paths no other route file of the peer serves.
const at = (daysAgo) => new Date(Date.now() - daysAgo * 86_400_000).toISOString().replace(/\.\d{3}Z$/, "Z");

export function sampleWorkspace() {
  const user = (id, displayName) => ({ user: { id, displayName } });
  const message = (id, text, who, daysAgo) => ({
    id, from: who, body: { contentType: "html", content: `<p>${text}</p>` }, createdDateTime: at(daysAgo),
    lastModifiedDateTime: at(daysAgo), webUrl: `https://teams.microsoft.com/l/message/${id}`, attachments: [], importance: "normal",
  });
  const luis = user("u-luis", "Luis Gómez");
  const ana = user("u-ana", "Ana Pérez");
  return {
    teams: [{ id: "team-1", displayName: "Claustro", description: "Profesores", webUrl: "https://teams.microsoft.com/team-1", createdDateTime: at(90) }],
    channels: { "team-1": [{ id: "chan-1", displayName: "General", description: "Avisos", webUrl: "https://teams.microsoft.com/chan-1" }] },
    channelMessages: { "chan-1": [message("tm-1", "La reunión del claustro pasa al martes", luis, 1), message("tm-2", "Recordad subir las actas", ana, 2)] },
    chats: [{ id: "chat-1", chatType: "oneOnOne", topic: null, webUrl: "https://teams.microsoft.com/chat-1", createdDateTime: at(30), lastUpdatedDateTime: at(1) }],
    chatMembers: { "chat-1": [{ id: "m-ana", displayName: "Ana Pérez", email: "ana.perez@lumora.edu.example" }, { id: "m-luis", displayName: "Luis Gómez", email: "luis.gomez@lumora.edu.example" }] },
    chatMessages: { "chat-1": [message("cm-1", "¿Revisaste el horario de laboratorio?", luis, 1)] },
    notebooks: [{ id: "nb-1", displayName: "Cuaderno de clase", createdDateTime: at(60), lastModifiedDateTime: at(1), isDefault: true, userRole: "Owner", isShared: false }],
    sections: { "nb-1": [{ id: "sec-1", displayName: "Álgebra", createdDateTime: at(60), lastModifiedDateTime: at(1), isDefault: false }] },
    pages: {
      "sec-1": [
        { id: "page-1", title: "Matrices", createdDateTime: at(5), lastModifiedDateTime: at(1), level: 0, links: { oneNoteWebUrl: { href: "https://onenote.example/page-1" } } },
        { id: "page-2", title: "Determinantes", createdDateTime: at(4), lastModifiedDateTime: at(1), level: 0, links: { oneNoteWebUrl: { href: "https://onenote.example/page-2" } } },
      ],
    },
    pageContent: {
      "page-1": "<html><head><title>Matrices</title></head><body><p>Una matriz es una tabla de números ordenados en filas y columnas.</p></body></html>",
      "page-2": "<html><head><title>Determinantes</title></head><body><p>El determinante de una matriz cuadrada se calcula por cofactores.</p></body></html>",
    },
    drive: {
      root: [{ id: "fold-1", name: "Docencia", folder: { childCount: 1 }, lastModifiedDateTime: at(3), createdDateTime: at(40), webUrl: "https://onedrive.example/Docencia", parentReference: { id: "root", path: "/drive/root:" } }],
      "fold-1": [{ id: "file-1", name: "programa.txt", size: 64, file: { mimeType: "text/plain" }, lastModifiedDateTime: at(3), createdDateTime: at(40), webUrl: "https://onedrive.example/Docencia/programa.txt", parentReference: { id: "fold-1", path: "/drive/root:/Docencia" } }],
    },
    driveContent: { "file-1": "Programa del curso de álgebra lineal: matrices, determinantes y espacios vectoriales.\n" },
  };
}

/** Answers a Teams, OneNote or OneDrive request of the Graph peer; false when `path` is none of them. */
export function answerWorkspace(space, path, json, res) {
  const list = (value) => (json(200, { value: value ?? [] }), true);
  const p = decodeURIComponent(path);
  let m;
  if (p === "/v1.0/me/joinedTeams") return list(space.teams);
  if ((m = /^\/v1\.0\/teams\/([^/]+)\/channels$/.exec(p))) return list(space.channels[m[1]]);
  if ((m = /^\/v1\.0\/teams\/[^/]+\/channels\/([^/]+)\/messages$/.exec(p))) return list(space.channelMessages[m[1]]);
  if (p === "/v1.0/me/chats") return list(space.chats);
  if ((m = /^\/v1\.0\/(?:me\/)?chats\/([^/]+)\/members$/.exec(p))) return list(space.chatMembers[m[1]]);
  if ((m = /^\/v1\.0\/(?:me\/)?chats\/([^/]+)\/messages$/.exec(p))) return list(space.chatMessages[m[1]]);
  if (p === "/v1.0/me/onenote/notebooks") return list(space.notebooks);
  if ((m = /^\/v1\.0\/me\/onenote\/notebooks\/([^/]+)\/sections$/.exec(p))) return list(space.sections[m[1]]);
  if (p === "/v1.0/me/onenote/sections") return list(Object.values(space.sections).flat());
  if ((m = /^\/v1\.0\/me\/onenote\/sections\/([^/]+)\/pages$/.exec(p))) return list(space.pages[m[1]]);
  if ((m = /^\/v1\.0\/me\/onenote\/pages\/([^/]+)\/content$/.exec(p))) {
    const html = space.pageContent[m[1]];
    if (html === undefined) return json(404, { error: { code: "itemNotFound" } }), true;
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    return res.end(html), true;
  }
  if ((m = /^\/v1\.0\/me\/onenote\/pages\/([^/]+)$/.exec(p))) {
    const page = Object.values(space.pages).flat().find((x) => x.id === m[1]);
    return page ? (json(200, page), true) : (json(404, { error: { code: "itemNotFound" } }), true);
  }
  if (p === "/v1.0/me/drive/root/children") return list(space.drive.root);
  if ((m = /^\/v1\.0\/me\/drive\/items\/([^/]+)\/children$/.exec(p))) return list(space.drive[m[1]]);
  if ((m = /^\/v1\.0\/me\/drive\/items\/([^/]+)\/content$/.exec(p))) {
    const text = space.driveContent[m[1]];
    if (text === undefined) return json(404, { error: { code: "itemNotFound" } }), true;
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    return res.end(Buffer.from(text)), true;
  }
  return false;
}
