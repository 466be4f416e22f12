// The set-up of the managed Python runtime: builds, inside the data folder, a private virtual environment in which
// the document handler scripts run, from what the program ships in its resources folder (the installer `uv` and
// the scripts with their "requirements.txt"). Nothing is downloaded: the installer shipped here makes the
// environment from the system's own Python 3 and its distribution packages (system site packages), and its
// "pip install" only checks that every requirement is installed.
//
// Layout (RES = resources folder, DATA = data folder; DATA/python-runtime is the Python home):
//   RES/python-runtime/uv, RES/python-runtime/scripts/      shipped
//   DATA/python-runtime/scripts/                              working copies (requirements.txt hashed from here)
//   DATA/python-runtime/python/cpython-*/bin/python3          the base interpreter the installer provides
//   DATA/python-runtime/venv/bin/python                       the interpreter every script runs with
//   DATA/python-runtime/.setup_complete_v3                    "deps:" + requirements hash
//
// A first set-up runs the installer three times; later ones take a quick path (no process) unless the bytes of
// "requirements.txt" changed. Failures come back as texts, never abort the program.
//
// Thread-safety: set-ups are serialised by an internal lock; the helpers may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "python/python_runtime.h"

namespace lumora::python {

struct SetupFolders {
    // The resources folder; empty when it cannot be determined.
    std::filesystem::path resources_dir;
    // The data folder, or the reason it is unknown.
    core::Result<std::filesystem::path> data_dir;
};

// The whole set-up: a new handle, or the Spanish failure text.
core::Result<std::shared_ptr<const PythonRuntime>> setup_python_runtime(const SetupFolders& folders);

// The environment step: the venv interpreter's path, or the failure text.
core::Result<std::filesystem::path> ensure_python_environment(const std::filesystem::path& uv,
                                                              const std::filesystem::path& python_home,
                                                              const std::filesystem::path& scripts_source);

std::filesystem::path setup_marker_path(const std::filesystem::path& python_home);
std::filesystem::path venv_python_path(const std::filesystem::path& python_home);
// SipHash-1-3 (keys 0, 0) of scripts/requirements.txt followed by 0xFF, lowercase hex; none when the file is
// missing, unreadable or not UTF-8.
std::optional<std::string> requirements_hash(const std::filesystem::path& python_home);
core::Result<void> write_setup_marker(const std::filesystem::path& python_home, const std::string& hash);
// The hash stored in the marker, trimmed; none when the marker is missing, not UTF-8 or not "deps:…".
std::optional<std::string> stored_requirements_hash(const std::filesystem::path& python_home);

// Runs the installer once with `arguments`; fails with "Failed to run uv: {}" or
// "uv {} failed (exit {}): {} {}".
core::Result<void> run_uv(const std::filesystem::path& uv, const std::vector<std::string>& arguments);

}  // namespace lumora::python
