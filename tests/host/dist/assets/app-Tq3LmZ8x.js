// Stand-in for the front end while it does not exist: shows the window once mounted (as the real page does),
// checks one invoke round trip, one command of the program's table and one event through the bridge, and reports
// them through log_from_frontend.
const bridge = window.__LUMORA__;
const root = document.getElementById("root");
root.innerHTML =
  '<header class="bar" data-lumora-drag-region><span class="logo">Lumora</span></header>' +
  '<main><h1>Lumora</h1><p id="status">Cargando...</p><p id="event">Sin eventos</p>' +
  '<input id="field" value="texto de prueba"></main>';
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
    // A local file shown through the window's file scope: the test names the file, the page reports the outcome.
    await bridge.listen("host-test-image", (e) => {
      const img = new Image();
      img.onload = () => log("image " + e.payload.name + " loaded " + img.naturalWidth + "x" + img.naturalHeight);
      img.onerror = () => log("image " + e.payload.name + " refused");
      img.src = bridge.convertFileSrc(e.payload.path);
      root.appendChild(img);
    });
    const version = await bridge.invoke("plugin:app|version");
    status.textContent = "Versión " + version;
    await log("invoke round trip answered version " + version);
    // A command of the program's own table, answered by the back end from the managed configuration.
    const config = await bridge.invoke("get_config");
    await log("product command get_config answered folders " + JSON.stringify(config.folders) +
      " auto indexing " + config.auto_indexing_enabled);
    await bridge.invoke("plugin:window|show");
    await bridge.invoke("plugin:window|set_focus");
    await bridge.invoke("plugin:window|center");
    await bridge.emit("host-test-ping", { n: 1 });
    // The median round trip of a call the host answers itself, for the host's benchmark script. The page's
    // clock is coarse, so each sample is a run of 100 calls.
    const samples = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      for (let j = 0; j < 100; j++) await bridge.invoke("plugin:app|version");
      samples.push((performance.now() - t0) / 100);
    }
    samples.sort((a, b) => a - b);
    await log("invoke round trip p50 " + Math.round(samples[10] * 1000) + " us");
  } catch (e) {
    status.textContent = "Error: " + e;
    log("test page failed: " + e);
  }
})();
