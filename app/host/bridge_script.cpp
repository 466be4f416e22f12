#include "host/bridge_script.h"

#include "core/json/writer.h"

namespace lumora::host {

std::string_view bridge_script() {
    static constexpr std::string_view source = R"JS((function () {
  "use strict";
  if (window.__LUMORA__) return;
  var config = window.__LUMORA_IPC_CONFIG__ || {};
  var native = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora);
  var token = config.key || "";
  if (!native && !token) {
    var m = /[#&]token=([0-9a-fA-F]+)/.exec(location.hash);
    if (m) { token = m[1]; try { sessionStorage.setItem("lumora-test-token", token); } catch (e) {} }
    else { try { token = sessionStorage.getItem("lumora-test-token") || ""; } catch (e) {} }
  }

  function settle(text, resolve, reject) {
    var reply;
    try { reply = typeof text === "string" ? JSON.parse(text) : text; } catch (e) { reject(String(e)); return; }
    if (reply && reply.ok) resolve(reply.value); else reject(reply ? reply.error : "no reply");
  }

  function invoke(cmd, args) {
    var body = { cmd: String(cmd), args: args === undefined ? {} : args };
    return new Promise(function (resolve, reject) {
      if (native) {
        body.key = token;
        window.webkit.messageHandlers.lumora.postMessage(JSON.stringify(body)).then(
          function (text) { settle(text, resolve, reject); },
          function (err) { reject(String(err && err.message ? err.message : err)); });
      } else {
        fetch("/__lumora/ipc", { method: "POST", headers: { "Content-Type": "application/json",
              "X-Lumora-Token": token }, body: JSON.stringify(body) })
          .then(function (r) { return r.text(); })
          .then(function (text) { settle(text, resolve, reject); }, function (err) { reject(String(err)); });
      }
    });
  }

  // Handlers are registered locally before the host is asked, so an event that overtakes the reply to
  // `listen` still finds them.
  var handlers = {};
  var nextLocal = 1;
  function deliver(batch) {
    var records = typeof batch === "string" ? JSON.parse(batch) : batch;
    for (var i = 0; i < records.length; i++) {
      var rec = records[i];
      var set = handlers[rec.event];
      if (!set) continue;
      var ids = Object.keys(set);
      for (var j = 0; j < ids.length; j++) {
        var h = set[ids[j]];
        if (!h) continue;
        try { h.fn({ event: rec.event, id: rec.id, payload: rec.payload }); }
        catch (e) { console.error("event handler failed", rec.event, e); }
      }
    }
  }

  function listen(event, fn, onceOnly) {
    var local = nextLocal++;
    var entry = { fn: fn, hostId: null, released: false };
    (handlers[event] = handlers[event] || {})[local] = entry;
    function release() {
      if (entry.released) return Promise.resolve();
      entry.released = true;
      if (handlers[event]) delete handlers[event][local];
      return entry.hostId === null ? Promise.resolve()
        : invoke("plugin:event|unlisten", { event: event, eventId: entry.hostId }).then(function () {}, function () {});
    }
    if (onceOnly) {
      var inner = fn;
      entry.fn = function (e) { release(); inner(e); };
    }
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: local })
      .then(function (id) {
        entry.hostId = id;
        if (entry.released) invoke("plugin:event|unlisten", { event: event, eventId: id }).then(null, function () {});
        return release;
      }, function (err) { if (handlers[event]) delete handlers[event][local]; throw err; });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  window.__LUMORA__ = {
    invoke: invoke,
    listen: function (event, fn) { return listen(event, fn, false); },
    once: function (event, fn) { return listen(event, fn, true); },
    emit: emit,
    deliver: deliver,
    // A local file's address for <img>/<video>: served only within the window's file scope.
    convertFileSrc: function (path) {
      return native ? "asset://localhost/" + encodeURIComponent(path)
                    : "/__lumora/asset/" + encodeURIComponent(path) + "?token=" + encodeURIComponent(token);
    },
    platform: config.platform || "linux",
    transport: native ? "native" : "http"
  };

  // The web Notification API, answered by the host's notification operations.
  function HostNotification(title, options) {
    options = options || {};
    this.title = String(title);
    this.body = options.body === undefined ? "" : String(options.body);
    invoke("plugin:notification|notify", { options: { title: this.title, body: this.body } }).then(null, function () {});
  }
  HostNotification.permission = "granted";
  HostNotification.requestPermission = function (cb) {
    return invoke("plugin:notification|request_permission", {}).then(function (p) { if (cb) cb(p); return p; });
  };
  try { window.Notification = HostNotification; } catch (e) {}

  // Title-bar drag regions: a single primary press on an empty part moves the window, a double click toggles
  // maximise. A press on a control inside a region (or on anything under it) is that control's own: starting a move
  // there would make the window follow the pointer after the click.
  var CONTROLS = "button, a[href], input, select, textarea, label, summary, [contenteditable=''], " +
    "[contenteditable='true'], [role=button], [role=combobox], [role=menuitem], [role=tab], [role=switch], " +
    "[role=checkbox], [role=link], [data-lumora-no-drag]";
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !e.target || !e.target.closest) return;
    var region = e.target.closest("[data-lumora-drag-region]");
    if (!region) return;
    var control = e.target.closest(CONTROLS);
    if (control && region.contains(control)) return;
    if (e.detail === 2) invoke("plugin:window|internal_toggle_maximize", {}).then(null, function () {});
    else if (e.detail === 1) invoke("plugin:window|start_dragging", {}).then(null, function () {});
  }, true);

  if (!native && token) {
    var source = new EventSource("/__lumora/events?token=" + encodeURIComponent(token));
    source.onmessage = function (e) { deliver(e.data); };
  }
})();
)JS";
    return source;
}

std::string bridge_config_script(std::string_view invoke_key, std::string_view platform) {
    std::string out = "window.__LUMORA_IPC_CONFIG__ = Object.freeze({\"key\":";
    core::json::append_quoted(out, invoke_key);
    out += ",\"platform\":";
    core::json::append_quoted(out, platform);
    out += "});";
    return out;
}

}  // namespace lumora::host
