// Stand-in for the front end while it does not exist: shows the window once mounted (as the real page does),
// checks one invoke round trip and one event through the bridge, and reports both through log_from_frontend.
const bridge = window.__LUMORA__;
const root = document.getElementById("root");
root.innerHTML =
  '<header class="bar" data-lumora-drag-region><span class="logo">Lumora</span></header>' +
  '<main><h1>Lumora</h1><p id="status">Cargando...</p><p id="event">Sin eventos</p></main>';
const status = document.getElementById("status");
const eventLine = document.getElementById("event");

function log(message, data) {
  return bridge.invoke("log_from_frontend", {
    level: "INFO", module: "host-test-page", message, data: data === undefined ? null : JSON.stringify(data),
  });
}

(async () => {
  try {
    await bridge.listen("host-test-ping", (e) => {
      eventLine.textContent = "Evento recibido: " + e.payload.n;
      log("event host-test-ping received", e.payload);
    });
    await bridge.listen("tray-new-chat", () => log("event tray-new-chat received"));
    const version = await bridge.invoke("plugin:app|version");
    status.textContent = "Versión " + version;
    await log("invoke round trip answered version " + version);
    await bridge.invoke("plugin:window|show");
    await bridge.invoke("plugin:window|set_focus");
    await bridge.invoke("plugin:window|center");
    await bridge.emit("host-test-ping", { n: 1 });
  } catch (e) {
    status.textContent = "Error: " + e;
    log("test page failed: " + e);
  }
})();
