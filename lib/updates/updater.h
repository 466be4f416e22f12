// Updater: asks the update manifest whether a newer version is published, and downloads, verifies and installs
// one. A package is written to a temporary file beside the program, its minisign signature is checked against the
// configured public key, and only then does it replace the program in one rename. The program is replaced only
// when it lives in the user's own install folder; a copy installed elsewhere belongs to the system's package
// manager and is refused with a Spanish message saying so.
//
// UpdateService adds what the two update commands share: the one pending update found by the last check.
//
// Thread-safety: an Updater is immutable; any number of threads may use it. UpdateService guards its pending
// update with a mutex that is never held across a request, so checks and an installation may overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/json/json_fwd.h"

namespace lumora::updates {

enum class UpdateError {
    NoPendingUpdate,     // "No pending update"
    NotUserInstall,      // the program belongs to the system's package manager
    NoPublicKey,         // the build names no signing key: nothing can be installed
    InsecureEndpoint,    // a manifest or package address that is not https (or loopback http)
};

inline constexpr std::string_view kPackageManagerOwnsProgram =
    "Esta instalación de Lumora la administra el gestor de paquetes del sistema: actualízala desde él.";

struct UpdateSettings {
    // The stable and beta manifests ("…/latest.json", "…/latest-beta.json"); empty: no update is ever offered.
    std::string stable_manifest_url;
    std::string beta_manifest_url;
    // The minisign public key packages must be signed with; empty: every installation is refused.
    std::string public_key;
    std::string running_version;
    std::string platform_key;  // empty: this build's platform
    // The running program's file, and the user's install folder it must lie in to be replaced.
    std::filesystem::path program_path;
    std::filesystem::path user_install_dir;
    std::chrono::milliseconds connect_timeout{30'000};
    // No byte received for this long ends a manifest or package download.
    std::chrono::milliseconds idle_timeout{60'000};
};

// An update found by a check: what the front end is told and what the installation needs.
struct PendingUpdate {
    std::string version;
    std::optional<std::string> body;  // release notes
    std::string url;
    std::string signature;
};

// `chunk_length`: bytes of the piece just received; `content_length`: the announced total, if any.
using DownloadProgress = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;

class Updater {
public:
    explicit Updater(UpdateSettings settings);

    // The published update when its version is greater than the running one; nothing when there is none or no
    // manifest is configured. `beta`: the beta manifest instead of the stable one.
    core::Result<std::optional<PendingUpdate>> check(bool beta, const core::CancellationToken& token) const;

    // Downloads `update`, verifies its signature and replaces the program with it. On failure the program is
    // untouched and no temporary file is left.
    core::Result<void> download_and_install(const PendingUpdate& update, const DownloadProgress& progress,
                                            const core::CancellationToken& token) const;

    // True when the program lies in the user's install folder (and so may be replaced).
    bool program_in_user_install() const;
    const UpdateSettings& settings() const { return settings_; }

private:
    UpdateSettings settings_;
};

class UpdateService {
public:
    explicit UpdateService(Updater updater) : updater_(std::move(updater)) {}

    // {"version", "body"} of a newer version, remembered for `install`; null when there is none (the remembered
    // update is forgotten). A failed check leaves the remembered update as it was.
    core::Result<core::Json> check(bool developer_mode, const core::CancellationToken& token);

    // Takes the remembered update (it is gone afterwards, whatever happens) and installs it.
    core::Result<void> install(const DownloadProgress& progress, const core::CancellationToken& token);

    const Updater& updater() const { return updater_; }

private:
    Updater updater_;
    std::mutex mutex_;
    std::optional<PendingUpdate> pending_;  // guarded by mutex_
};

}  // namespace lumora::updates
