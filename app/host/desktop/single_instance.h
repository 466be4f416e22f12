// SingleInstance: one running Lumora per user and per data folder. The first start takes an exclusive lock on
// "lumora.lock" and listens on the unix socket "lumora.sock", both in the runtime folder (mode 0700), and takes a
// second lock, "lumora-data.lock", in the data folder; a later start finds the runtime lock taken, tells the first
// one through the socket to bring its window forward, and exits. A start under another runtime folder (another
// or no XDG_RUNTIME_DIR) finds the data folder's lock taken and exits too: two programs never share a database.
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

    // Takes the lock in `runtime_dir` (created 0700), then the lock in `data_dir` (which must exist). Primary: both
    // locks are ours and the socket listens, calling `on_second_launch` on the main thread for each later start.
    // Secondary: another instance holds the runtime lock and has been asked to bring its window forward, or holds
    // the data folder's (it cannot be reached then). Fails when a folder, a lock or the socket cannot be set up.
    static core::Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& runtime_dir,
                                                                 const std::filesystem::path& data_dir,
                                                                 std::function<void()> on_second_launch);
    ~SingleInstance();

    Role role() const { return role_; }

    // True when a running instance holds the lock in `runtime_dir` or the one in `data_dir`. Only tries the locks,
    // never keeps them and never asks the running instance for anything: for work that must not run beside it
    // (the `--init` reset).
    static bool held_elsewhere(const std::filesystem::path& runtime_dir, const std::filesystem::path& data_dir);

    // The runtime folder: $XDG_RUNTIME_DIR/lumora when set, else the product folder.
    static std::filesystem::path default_runtime_dir(const std::filesystem::path& product_dir);

    struct Impl;

private:
    SingleInstance() = default;
    Role role_ = Role::Primary;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::host
