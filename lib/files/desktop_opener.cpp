#include "files/desktop_opener.h"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "core/fs/child_group_guard.h"
#include "core/fs/spawn_process.h"

namespace lumora::files {

GAppLaunchContext* launch_context_without_own_variables() {
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : core::own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
    // What the user opens stays open when the program ends (its reaper ends every other process it leaves).
    g_app_launch_context_setenv(context, core::kOpenedForUserName, core::kOpenedForUserValue);
    return context;
}

namespace {

core::Error gio_error(GError* error, std::string_view fallback) {
    core::Error out(error != nullptr && error->message != nullptr ? std::string(error->message)
                                                                      : std::string(fallback));
    if (error != nullptr) g_error_free(error);
    return out;
}

core::Result<std::string> file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
    if (uri == nullptr) return std::unexpected(gio_error(error, "invalid path"));
    std::string out(uri);
    g_free(uri);
    return out;
}

// `nobody` is what the user is told when the desktop has no default program for the address or the file's type
// (GIO says only "Operation not supported").
core::Result<void> launch_default(const std::string& uri, std::string_view nobody) {
    GAppLaunchContext* context = launch_context_without_own_variables();
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
    g_object_unref(context);
    if (launched) return {};
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
        g_error_free(error);
        return std::unexpected(core::Error(std::string(nobody)));
    }
    return std::unexpected(gio_error(error, nobody));
}

constexpr std::string_view kNoBrowser = "no hay ningún navegador predeterminado configurado en el sistema";
constexpr std::string_view kNoApplication =
    "no hay ninguna aplicación predeterminada configurada en el sistema para este tipo de archivo";

class GioDesktopOpener final : public DesktopOpener {
public:
    core::Result<void> open_path(const std::filesystem::path& path) override {
        auto uri = file_uri(path);
        if (!uri) return std::unexpected(uri.error());
        return launch_default(*uri, kNoApplication);
    }

    core::Result<void> open_url(const std::string& url) override { return launch_default(url, kNoBrowser); }

    core::Result<void> show_item(const std::filesystem::path& path) override {
        auto uri = file_uri(path);
        if (!uri) return std::unexpected(uri.error());
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) return std::unexpected(gio_error(error, "no session bus"));
        const gchar* uris[] = {uri->c_str(), nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(bus);
        if (reply == nullptr) return std::unexpected(gio_error(error, "the file manager did not answer"));
        g_variant_unref(reply);
        return {};
    }
};

}  // namespace

DesktopOpener& system_desktop_opener() {
    static GioDesktopOpener opener;
    return opener;
}

}  // namespace lumora::files
