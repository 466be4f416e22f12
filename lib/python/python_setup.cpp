/*
 * Brings the managed Python environment to a usable state and hands back a runtime handle for it.
 * setup_python_runtime holds one process-wide lock, checks the folders it was given and calls
 * ensure_python_environment, which refreshes the working scripts and then chooses between
 * full_setup, a re-install of the requirements and no installer run at all. That choice rests on
 * state kept on disk, the marker file and the venv interpreter, not on memory. Steps report
 * failure through core::Result, and the first failure ends the set-up.
 */
#include "python/python_setup.h"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/codec/sip_hasher.h"
#include "core/fs/own_file.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "python/child_process.h"

namespace lumora::python {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetupModule = "python_setup";
// The marker does not record this version, so changing it alone leaves an environment that is
// already set up as it is.
constexpr std::string_view kPythonVersion = "3.12";
// An installer run that takes longer than this is stuck; the offline installer needs seconds.
constexpr std::chrono::minutes kInstallerTimeLimit{10};

// A function-local static is created on first use, and by one thread only. The mutex is not
// recursive, so code that runs under setup_python_runtime must not call that function again.
std::mutex& setup_lock() {
    static std::mutex lock;
    return lock;
}

// The set-up's folders lie in the data folder, the parent of the Python home; none of them is reached through a
// link planted there.
fs::path own_root(const fs::path& python_home) { return python_home.parent_path(); }

// Folds a read error and an absent file into the same nullopt; callers cannot tell the two apart.
std::optional<std::string> read_file(const fs::path& path) {
    auto text = core::read_own_file_if_present(path);
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

// Copies the top level of `source` only, and removes nothing: a script that is no longer shipped
// stays in the working folder.
core::Result<void> copy_scripts(const fs::path& source, const fs::path& python_home) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return core::fail(fmt::format("Scripts source not found: {}", source.string()));
    const auto target = python_home / "scripts";
    if (auto made = core::make_own_folder(own_root(python_home), target); !made)
        return core::fail(fmt::format("Failed to create scripts dir: {}", made.error().message()));
    fs::directory_iterator it(source, ec);
    if (ec) return core::fail(fmt::format("Failed to read scripts dir: {}", ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(fmt::format("Failed to read entry: {}", ec.message()));
        std::error_code kind_ec;
        // Subfolders are skipped, and so is an entry whose type cannot be read, because the query
        // then yields false.
        if (!it->is_regular_file(kind_ec)) continue;
        if (auto copied = core::copy_to_own_file(it->path(), target / it->path().filename()); !copied)
            return core::fail(fmt::format("Failed to copy {}: {}", it->path().string(), copied.error().message()));
    }
    // A directory iterator that fails to advance becomes the end iterator, so the loop stops and
    // the error is seen here. Without this check a half-read folder would pass as a complete copy.
    if (ec) return core::fail(fmt::format("Failed to read entry: {}", ec.message()));
    log::info(kSetupModule, "Scripts copied to data dir");
    return {};
}

// Reads the working copy, the same file requirements_hash reads, so the hash in the marker
// describes what was installed. The venv must exist already, since its interpreter is the install
// target.
core::Result<void> install_requirements(const fs::path& uv, const fs::path& python_home) {
    return run_uv(uv, {"pip", "install", "--python", venv_python_path(python_home).string(), "-r",
                       (python_home / "scripts" / "requirements.txt").string()});
}

core::Result<fs::path> full_setup(const fs::path& uv, const fs::path& python_home) {
    log::info(kSetupModule, "Setting up Python environment...");
    std::error_code ec;
    if (!fs::exists(uv, ec)) return core::fail(fmt::format("uv binary not found at: {}", uv.string()));
    if (auto made = core::make_own_folder(own_root(python_home), python_home); !made)
        return core::fail(fmt::format("Failed to create python home: {}", made.error().message()));
    const auto install_dir = python_home / "python";
    // The installer and the venv tool fill these folders themselves: a link planted at either name is refused
    // before they run, so neither writes through it.
    for (const auto& folder : {install_dir, python_home / "venv"}) {
        if (auto checked = core::check_own_entry(folder, core::OwnEntry::Folder); !checked)
            return core::fail(fmt::format("Refusing {}: {}", folder.string(), checked.error().message()));
    }
    log::info(kSetupModule, fmt::format("Installing Python {}...", kPythonVersion));
    TRY(run_uv(uv, {"python", "install", std::string(kPythonVersion), "--install-dir", install_dir.string()}));
    log::info(kSetupModule, "Python installed");
    // A zero exit code is not taken as proof: the folder and then the interpreter inside it are
    // looked up on disk.
    if (!fs::exists(install_dir, ec)) {
        return core::fail(fmt::format("Python install dir not found: {}", install_dir.string()));
    }
    // The first "cpython-" folder, in listing order, that holds an interpreter.
    std::optional<fs::path> base;
    fs::directory_iterator it(install_dir, ec);
    if (ec) return core::fail(fmt::format("Failed to read install dir: {}", ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec.message());
        const auto name = it->path().filename().string();
        const auto candidate = it->path() / "bin" / "python3";
        std::error_code exists_ec;
        if (name.starts_with("cpython-") && fs::exists(candidate, exists_ec)) {
            base = candidate;
            break;
        }
    }
    // A listing error ends the loop too, and is reported here ahead of the not-found message.
    // After a break `ec` is still clear.
    if (ec) return core::fail(ec.message());
    if (!base) return core::fail(fmt::format("Could not find Python binary in {}", install_dir.string()));
    log::info(kSetupModule, "Creating virtual environment...");
    TRY(run_uv(uv, {"venv", (python_home / "venv").string(), "--python", base->string()}));
    log::info(kSetupModule, "Virtual environment created");
    // Without a requirements file the environment still counts as complete, and the install step
    // is left out.
    if (fs::exists(python_home / "scripts" / "requirements.txt", ec)) {
        log::info(kSetupModule, "Installing Python dependencies...");
        TRY(install_requirements(uv, python_home));
        log::info(kSetupModule, "Dependencies installed");
    }
    // Written after the installer steps, so a first set-up that fails earlier leaves no marker and
    // the next call starts over. With no usable requirements file the marker is just "deps:"; once
    // the file appears its hash differs from the empty one and the packages are installed.
    TRY(write_setup_marker(python_home, requirements_hash(python_home).value_or("")));
    const auto python = venv_python_path(python_home);
    log::info(kSetupModule, fmt::format("Python environment ready: {}", python.string()));
    return python;
}

}  // namespace

// Only this exact name is looked for, so changing it sends an existing environment through
// full_setup again.
fs::path setup_marker_path(const fs::path& python_home) { return python_home / ".setup_complete_v3"; }

fs::path venv_python_path(const fs::path& python_home) { return python_home / "venv" / "bin" / "python"; }

std::optional<std::string> requirements_hash(const fs::path& python_home) {
    auto bytes = read_file(python_home / "scripts" / "requirements.txt");
    if (!bytes || !core::is_valid_utf8(*bytes)) return std::nullopt;
    core::SipHasher13 hasher(0, 0);
    hasher.write(*bytes);
    // UTF-8 text never contains 0xFF, so this byte marks the end of the input. It is part of each
    // stored hash: dropping it, or changing the keys, makes existing markers differ and causes a
    // re-install.
    hasher.write_u8(0xFF);
    return fmt::format("{:x}", hasher.finish());
}

// The "deps:" prefix must stay in step with stored_requirements_hash, which returns none for a
// marker without it.
core::Result<void> write_setup_marker(const fs::path& python_home, const std::string& hash) {
    if (auto written = core::write_own_file_atomic(own_root(python_home), setup_marker_path(python_home),
                                                   "deps:" + hash, 0644);
        !written) {
        return core::fail(fmt::format("Failed to write marker: {}", written.error().message()));
    }
    return {};
}

std::optional<std::string> stored_requirements_hash(const fs::path& python_home) {
    auto text = read_file(setup_marker_path(python_home));
    if (!text || !core::is_valid_utf8(*text) || !text->starts_with("deps:")) return std::nullopt;
    // 5 is the length of "deps:", which the check above has found, so substr cannot throw.
    // "deps:1f" followed by a newline gives "1f".
    return std::string(core::trim(std::string_view(*text).substr(5)));
}

core::Result<void> run_uv(const fs::path& uv, const std::vector<std::string>& arguments) {
    ChildSpec spec;
    spec.program = uv;
    spec.arguments = arguments;
    spec.environment = clean_environment({"UV_NO_CONFIG=1"});
    spec.time_limit = kInstallerTimeLimit;
    // The token never cancels, so of the limits set here only the time limit can cut a run short.
    auto ran = run_child(spec, core::CancellationToken::never());
    if (!ran) return core::fail(fmt::format("Failed to run uv: {}", ran.error().message()));
    // Joined for the failure message only; the child receives the arguments as separate strings,
    // so a path with spaces stays whole.
    std::string args;
    for (const auto& argument : arguments) {
        if (!args.empty()) args += ' ';
        args += argument;
    }
    if (ran->end == ChildEnd::TimedOut) {
        return core::fail(fmt::format("Failed to run uv: timed out after {} s",
                                      std::chrono::seconds(kInstallerTimeLimit).count()));
    }
    // An end other than a normal exit becomes -1, so it can never pass for the success code 0.
    const int code = ran->end == ChildEnd::Exited ? ran->exit_code : -1;
    if (code == 0) return {};
    return core::fail(fmt::format("uv {} failed (exit {}): {} {}", args, code,
                                  core::trim(core::repair_utf8(ran->errors)),
                                  core::trim(core::repair_utf8(ran->output))));
}

core::Result<fs::path> ensure_python_environment(const fs::path& uv, const fs::path& python_home,
                                                 const fs::path& scripts_source) {
    std::error_code ec;
    // Comes before the hash is taken, so a changed shipped "requirements.txt" is noticed in this
    // same call. If the shipped folder is absent, the working copies stay in use.
    if (fs::exists(scripts_source, ec)) TRY(copy_scripts(scripts_source, python_home));
    const auto python = venv_python_path(python_home);
    // Both are needed: a marker whose venv interpreter has gone leads to a full set-up, and so
    // does an interpreter without a marker.
    if (!(core::is_own_regular_file(setup_marker_path(python_home)) && fs::exists(python, ec))) {
        return full_setup(uv, python_home);
    }
    const auto current = requirements_hash(python_home);
    // No current hash means nothing to compare, and the environment is kept. A marker without a
    // readable hash differs from any current one and leads to a re-install.
    if (current && current != stored_requirements_hash(python_home)) {
        log::info(kSetupModule, "Requirements changed, re-installing dependencies...");
        TRY(install_requirements(uv, python_home));
        // Follows the install, so a failed install keeps the old hash in the marker and the next
        // call tries again.
        TRY(write_setup_marker(python_home, *current));
        log::info(kSetupModule, "Dependencies updated");
    } else {
        log::info(kSetupModule, "Python environment already configured (fast path)");
    }
    return python;
}

core::Result<std::shared_ptr<const PythonRuntime>> setup_python_runtime(const SetupFolders& folders) {
    // Held through the installer runs as well: a second caller waits, then finds the finished
    // marker and skips them if the first succeeded.
    std::lock_guard serial(setup_lock());
    if (folders.resources_dir.empty()) {
        return core::fail("No se pudo obtener el directorio de recursos: no se conoce la ruta del programa");
    }
    if (!folders.data_dir) {
        return core::fail(
            fmt::format("No se pudo obtener el directorio de datos: {}", folders.data_dir.error().message()));
    }
    const auto runtime_resources = folders.resources_dir / "python-runtime";
    const auto uv = runtime_resources / "uv";
    std::error_code ec;
    if (!fs::exists(uv, ec)) {
        return core::fail(fmt::format("No se encontró el binario de Python (uv) en {}", uv.string()));
    }
    const auto python_home = *folders.data_dir / "python-runtime";
    if (auto ready = ensure_python_environment(uv, python_home, runtime_resources / "scripts"); !ready) {
        return core::fail(
            fmt::format("Falló la configuración del entorno Python: {}", ready.error().message()));
    }
    auto runtime = PythonRuntime::create(python_home);
    if (!runtime) {
        return core::fail(fmt::format("No se pudo crear el runtime de Python: {}", runtime.error().message()));
    }
    log::info(kSetupModule, "Python runtime ready");
    return std::move(*runtime);
}

}  // namespace lumora::python
