// SingleInstance: one running Lumora per user. The first start takes an exclusive lock on "lumora.lock" and
// listens on the unix socket "lumora.sock", both in the runtime folder (mode 0700); a later start finds the lock
// taken, tells the first one through the socket to bring its window forward, and exits.
//
// Thread-safety: create and use on the GTK main thread; the focus callback runs there.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/error.h"

namespace lumora::host {

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    // Takes the lock in `runtime_dir` (created 0700). Primary: the lock is ours and the socket listens, calling
    // `on_second_launch` on the main thread for each later start. Secondary: another instance holds it and has
    // been asked to bring its window forward. Fails when the folder, the lock or the socket cannot be set up.
    static core::Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& runtime_dir,
                                                                 std::function<void()> on_second_launch);
    ~SingleInstance();

    Role role() const { return role_; }

    // True when a running instance holds the lock in `runtime_dir`. Only tries the lock, never keeps it and never
    // asks the running instance for anything: for work that must not run beside it (the `--init` reset).
    static bool held_elsewhere(const std::filesystem::path& runtime_dir);

    // The runtime folder: $XDG_RUNTIME_DIR/lumora when set, else the product folder.
    static std::filesystem::path default_runtime_dir(const std::filesystem::path& product_dir);

    struct Impl;

private:
    SingleInstance() = default;
    Role role_ = Role::Primary;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::host
