#include "host/desktop/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fs/own_file.h"
#include "log/folders.h"
#include "log/logger.h"

namespace lumora::host {

namespace {
constexpr std::string_view kModule = "host";
constexpr char kFocusMessage[] = "focus\n";
constexpr char kLockName[] = "lumora.lock";
constexpr char kDataLockName[] = "lumora-data.lock";

// Whether a running instance holds the lock file at `path`.
bool lock_held_elsewhere(const std::filesystem::path& path) {
    // No lock file: no instance ever ran with this folder.
    // Never through a link, never blocking on a FIFO put under the name.
    auto fd = core::open_own_file_for_reading(path);
    if (!fd) return false;
    // Closing `fd` on return releases the lock when this probe took it.
    return ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Opens (creating it 0600) the lock file at `path`, or the start's sentence of why it cannot.
core::Result<int> open_lock(const std::filesystem::path& path) {
    auto lock = core::open_or_create_own_file_for_append(path, 0600);
    if (!lock)
        return core::fail(core::Error(fmt::format("No se pudo abrir el archivo de bloqueo «{}»: {}. Quítalo o cámbialo "
                                                  "de nombre y vuelve a abrir Lumora.",
                                                  path.string(), own_entry_problem(lock.error())))
                              .with_cause(std::move(lock.error())));
    return lock->release();
}
}  // namespace

struct SingleInstance::Impl {
    int lock_fd = -1;
    std::filesystem::path socket_path;
    GSocketService* service = nullptr;
    std::function<void()> on_second_launch;
    int data_lock_fd = -1;

    static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A connection is the whole message: what a later start sends is never read (its arguments are ignored),
        // so one that connects and then stalls cannot hold the main loop.
        log::info(kModule, "A second launch asked for the window");
        if (self->on_second_launch) self->on_second_launch();
        return FALSE;
    }
    ~Impl() {
        if (service != nullptr) {
            g_socket_service_stop(service);
            g_socket_listener_close(G_SOCKET_LISTENER(service));
            g_object_unref(service);
            std::error_code ec;
            std::filesystem::remove(socket_path, ec);
        }
        if (data_lock_fd >= 0) ::close(data_lock_fd);
        if (lock_fd >= 0) ::close(lock_fd);
    }
};

std::filesystem::path SingleInstance::default_runtime_dir(const std::filesystem::path& product_dir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "lumora";
    return product_dir;
}

bool SingleInstance::held_elsewhere(const std::filesystem::path& runtime_dir, const std::filesystem::path& data_dir) {
    return lock_held_elsewhere(runtime_dir / kLockName) || lock_held_elsewhere(data_dir / kDataLockName);
}

core::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& runtime_dir,
                                                                      const std::filesystem::path& data_dir,
                                                                      std::function<void()> on_second_launch) {
    // The runtime folder is taken as it is (as the data folder is); the files in it are the program's own.
    if (auto made = core::make_own_folder(runtime_dir, runtime_dir); !made)
        return core::fail(core::Error(fmt::format("No se pudo preparar la carpeta de ejecución «{}»: {}. Quita o cambia "
                                                  "de nombre lo que haya en su lugar y vuelve a abrir Lumora.",
                                                  runtime_dir.string(), own_entry_problem(made.error())))
                              .with_cause(std::move(made.error())));
    ::chmod(runtime_dir.c_str(), 0700);
    std::error_code ec;
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->impl_ = std::make_unique<Impl>();
    Impl& d = *instance->impl_;
    d.socket_path = runtime_dir / "lumora.sock";
    d.on_second_launch = std::move(on_second_launch);

    auto lock = open_lock(runtime_dir / kLockName);
    if (!lock) return core::fail(std::move(lock.error()));
    d.lock_fd = *lock;

    GError* error = nullptr;
    if (::flock(d.lock_fd, LOCK_EX | LOCK_NB) != 0) {
        instance->role_ = Role::Secondary;
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* address = g_unix_socket_address_new(d.socket_path.c_str());
        GSocketConnection* connection =
            g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
        if (connection != nullptr) {
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            g_output_stream_write_all(out, kFocusMessage, sizeof kFocusMessage - 1, nullptr, nullptr, nullptr);
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
        } else {
            log::warn(kModule, std::string("The running instance could not be reached: ") + error->message);
            g_clear_error(&error);
        }
        g_object_unref(address);
        g_object_unref(client);
        return instance;
    }

    // The runtime folder follows XDG_RUNTIME_DIR, which another start may have otherwise: the data folder's lock
    // keeps a second program off the same database and settings. A data folder that cannot be made (a file in
    // its place) is left to the start-up's own check, which says so and does not start.
    if (core::make_own_folder(data_dir, data_dir)) {
        auto data_lock = open_lock(data_dir / kDataLockName);
        if (!data_lock) return core::fail(std::move(data_lock.error()));
        d.data_lock_fd = *data_lock;
        if (::flock(d.data_lock_fd, LOCK_EX | LOCK_NB) != 0) {
            log::warn(kModule, "Another Lumora, started with another runtime folder, uses this data folder");
            instance->role_ = Role::Secondary;
            return instance;
        }
    }

    // The lock is ours, so a socket file left behind belongs to a process that is gone.
    std::filesystem::remove(d.socket_path, ec);
    d.service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(d.socket_path.c_str());
    const bool bound = g_socket_listener_add_address(G_SOCKET_LISTENER(d.service), address, G_SOCKET_TYPE_STREAM,
                                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    g_object_unref(address);
    if (!bound) {
        std::string text = error->message;
        g_clear_error(&error);
        return core::fail(core::Error(fmt::format("No se pudo crear el socket de la aplicación «{}»: hay algo en su "
                                                  "lugar que no se puede quitar. Quítalo o cámbialo de nombre y "
                                                  "vuelve a abrir Lumora.",
                                                  d.socket_path.string()))
                              .with_cause(core::Error("cannot listen on " + d.socket_path.string() + ": " + text)));
    }
    ::chmod(d.socket_path.c_str(), 0600);
    g_signal_connect(d.service, "incoming", G_CALLBACK(&Impl::on_incoming), &d);
    g_socket_service_start(d.service);
    return instance;
}

SingleInstance::~SingleInstance() = default;

}  // namespace lumora::host
