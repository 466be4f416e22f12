#include "host/drag_drop.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace lumora::host {

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const std::string& uri : uris) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        const bool local = host == nullptr || g_strcmp0(host, "localhost") == 0;
        if (path != nullptr && local) out.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return out;
}

core::Json drag_event_payload(const std::vector<std::string>& paths, int x, int y) {
    core::Json payload = core::Json::object();
    payload["paths"] = paths;
    payload["position"] = core::Json{{"x", x}, {"y", y}};
    return payload;
}

}  // namespace lumora::host
