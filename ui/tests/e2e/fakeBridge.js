// Test-only page bridge for the fake host: the same window.__LUMORA__ surface and HTTP protocol as the desktop
// host's test transport (POST /__lumora/ipc with X-Lumora-Token, server-sent events from /__lumora/events).
(function () {
  "use strict";
  if (window.__LUMORA__) return;
  var m = /[#&]token=([0-9a-fA-F]+)/.exec(location.hash);
  var token = m ? m[1] : sessionStorage.getItem("lumora-test-token") || "";
  if (m) sessionStorage.setItem("lumora-test-token", token);

  function invoke(cmd, args) {
    return fetch("/__lumora/ipc", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Lumora-Token": token },
      body: JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }),
    })
      .then(function (r) { return r.json(); })
      .then(function (reply) { if (reply.ok) return reply.value; throw reply.error; });
  }
  var handlers = {};
  var next = 1;
  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var rec = batch[i];
      var set = handlers[rec.event] || {};
      Object.keys(set).forEach(function (k) { if (set[k]) set[k]({ event: rec.event, id: rec.id, payload: rec.payload }); });
    }
  }
  function listen(event, fn, onceOnly) {
    var local = next++;
    var hostId = null;
    var released = false;
    var entry = fn;
    function release() {
      if (released) return Promise.resolve();
      released = true;
      if (handlers[event]) delete handlers[event][local];
      return hostId === null ? Promise.resolve() : invoke("plugin:event|unlisten", { event: event, eventId: hostId }).catch(function () {});
    }
    if (onceOnly) entry = function (e) { release(); fn(e); };
    (handlers[event] = handlers[event] || {})[local] = entry;
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: local }).then(function (id) {
      hostId = id;
      return release;
    });
  }
  window.__LUMORA__ = {
    invoke: invoke,
    listen: function (e, f) { return listen(e, f, false); },
    once: function (e, f) { return listen(e, f, true); },
    emit: function (event, payload) { return invoke("plugin:event|emit", { event: event, payload: payload }); },
    deliver: deliver,
    platform: "linux",
    transport: "http",
  };
  var source = new EventSource("/__lumora/events?token=" + encodeURIComponent(token));
  source.onmessage = function (e) { deliver(JSON.parse(e.data)); };
})();
