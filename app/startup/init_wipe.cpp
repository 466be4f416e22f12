/*
 * Carries out the `--init` reset from a fixed table of names, each with its kind of deletion and
 * its messages. `run_init_wipe` wraps `clear_application_data` with console output and turns its
 * result into go on or stop. That function finds the product folder, asks whether another instance
 * runs, and only then passes the table's rows one by one to `delete_item`. An absent item counts
 * as done, so a wipe that stopped halfway can simply be run again.
 */
#include "startup/init_wipe.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/fs/own_file.h"
#include "core/text/debug_quote.h"
#include "log/folders.h"
#include "log/logger.h"
#include "startup/console.h"

namespace lumora::app {
namespace {

constexpr std::string_view init_log_module = "initialize";

enum class Deletion { File, Folder };

// One row of the wipe: `name` is relative to the product folder, `failure` becomes the error's
// message and `success` the log line.
struct WipeItem {
    std::string_view name;
    Deletion kind;
    std::string_view failure;
    std::string_view success;  // "{}" stands for the deleted path in its quoted form
};

// In the order they are deleted.
constexpr WipeItem kItems[] = {
    {"lumora.db", Deletion::File, "Failed to delete database", "Deleted database: {}"},
    {"config.json", Deletion::File, "Failed to delete config file", "Deleted config file: {}"},
    {".setup_complete", Deletion::File, "Failed to delete setup marker", "Deleted setup marker"},
    {".user_email", Deletion::File, "Failed to delete user email", "Deleted user email"},
    {"logs", Deletion::Folder, "Failed to delete logs", "Deleted logs directory"},
    {"fastembed_cache", Deletion::Folder, "Failed to delete fastembed cache", "Deleted fastembed models cache"},
    {"models", Deletion::Folder, "Failed to delete models directory", "Deleted models directory"},
    {"vision_models", Deletion::Folder, "Failed to delete vision models", "Deleted vision models directory"},
    {"clip_models", Deletion::Folder, "Failed to delete CLIP models", "Deleted CLIP models directory"},
};

core::Result<void> delete_item(const std::filesystem::path& product_dir, const WipeItem& item) {
    const auto path = product_dir / item.name;
    std::error_code ec;
    // Whatever has the name goes, a link (a dangling one too) as the link itself: removal never follows one.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
    // `remove` takes a single file or link and fails on a folder that still has contents;
    // `remove_all` takes the whole tree.
    if (item.kind == Deletion::File) {
        std::filesystem::remove(path, ec);
    } else {
        std::filesystem::remove_all(path, ec);
    }
    if (ec) return core::fail(core::Error(WipeError::DeleteFailed, std::string(item.failure)).with_cause(core::Error(ec.message())));
    // This has to come before the log call below, which already needs the folder. The result is
    // ignored, so failing to make the folder does not fail the wipe.
    if (item.name == "logs") {
        // The session's logger keeps writing into this folder and never makes it itself.
        (void)core::make_own_folder(product_dir, path);
    }
    std::string line(item.success);
    // In "Deleted database: {}" the placeholder is found at position 18 and its two characters
    // give way to the quoted path. "Deleted setup marker" has none and is logged as it stands.
    if (auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, core::debug_quote(path));
    log::info(init_log_module, line);
    return {};
}

}  // namespace

bool has_init_flag(std::span<const std::string_view> args) {
    for (auto arg : args) {
        // Only the exact text counts: "--init=1" or "--INIT" does not start a wipe.
        if (arg == "--init") return true;
    }
    return false;
}

core::Result<void> clear_application_data(const Folders& folders, std::FILE* out,
                                          const InstanceProbe& another_instance_running) {
    print_line(out, "Clearing all application data...");
    log::info(init_log_module, "Clearing all application data");
    // On Linux the data folder and the configuration folder are one product folder: every item lies in it.
    auto product_dir = folders.app_data_dir();
    if (!product_dir) {
        return core::fail(core::Error(WipeError::DataDirUnavailable, "Failed to get data directory").with_cause(product_dir.error()));
    }
    // Asked before the first deletion, so a refusal leaves every item in place. The probe is
    // tested first because calling an empty `std::function` throws.
    if (another_instance_running && another_instance_running()) {
        // Borrows the text of the first row, which must therefore stay the database's.
        return core::fail(core::Error(WipeError::DeleteFailed, std::string(kItems[0].failure))
                              .with_cause(core::Error("the database is in use by the running instance")));
    }
    // `TRY` returns at the first error. If "logs" cannot be deleted, the four rows before it are
    // already done and the four model folders after it are not attempted.
    for (const auto& item : kItems) TRY(delete_item(*product_dir, item));
    log::info(init_log_module, "All data cleared successfully");
    print_line(out, "All data cleared successfully");
    return {};
}

bool run_init_wipe(const Folders& folders, std::FILE* out, std::FILE* err,
                   const InstanceProbe& another_instance_running) {
    print_line(out, "Init mode detected: clearing all application data...");
    auto cleared = clear_application_data(folders, out, another_instance_running);
    if (!cleared) {
        print_line(err, fmt::format("Failed to clear application data: {}", cleared.error().message()));
        return false;
    }
    print_line(out, "All data cleared. Continuing with fresh setup...");
    return true;
}

}  // namespace lumora::app
