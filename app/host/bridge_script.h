// The page-side bridge: a small script that every page of the application gets before its own scripts run.
// It defines `window.__LUMORA__` with `invoke(name, args)`, `listen(event, handler)`, `once`, `emit`, the
// `platform` name and `deliver(batchText)` (the host's entry point for events), maps the web Notification API
// and the elements marked `data-lumora-drag-region` to the window operations, and speaks either to the native
// window (a WebKit script message handler named "lumora") or to the test host (HTTP POST and server-sent events,
// with the token taken from the page address "#token=…").
#pragma once

#include <string>
#include <string_view>

namespace lumora::host {

// The bridge's source text.
std::string_view bridge_script();

// The small script placed before the bridge in the native window: the launch's invoke key and the platform,
// written as JSON data.
std::string bridge_config_script(std::string_view invoke_key, std::string_view platform);

}  // namespace lumora::host
