// The full mail synchronisation as a background task: folders first, then every enabled folder in turn.
#include <fmt/format.h>

#include "log/logger.h"
#include "mail/mail_mirror.h"
#include "tasks/task_manager.h"

namespace lumora::mail {

namespace {

constexpr std::string_view full_sync_log = "email";

void full_sync_set_syncing(store::DbPool& pool, bool syncing) {
    if (auto connection = pool.acquire()) {
        (void)(*connection)->execute("UPDATE email_sync_status SET is_syncing = ? WHERE id = 1", {syncing});
    }
}

void full_sync_report(tasks::TaskManager& tasks, const std::string& id, std::uint64_t current, std::string message) {
    tasks.update_progress(id, tasks::TaskProgress::make(current, 100).with_message(std::move(message)));
}

}  // namespace

std::expected<std::uint64_t, std::string> run_full_mail_sync(const FullSyncServices& services) {
    log::info(full_sync_log, "Starting full email sync");
    auto& tasks = services.tasks;
    const auto task = tasks.create_exclusive_task(tasks::TaskType::GenerateEmbeddings,
                                                  std::string(full_sync_task_name), true);
    if (!task.created) {
        log::warn(full_sync_log, fmt::format("Email sync already in progress: {}", task.id));
        return std::unexpected(std::string(full_sync_running_text));
    }
    const std::string& id = task.id;
    const std::int64_t started = services.now_seconds();
    full_sync_set_syncing(services.pool, true);
    full_sync_report(tasks, id, 0, "Obteniendo información del buzón...");

    // Taken before the token: a token read after another account signed in can then never pass for this run's.
    const auto fence = graph::AccountFence::current();
    auto token = services.access_token();
    if (!token) {
        full_sync_set_syncing(services.pool, false);
        tasks.fail_task(id, fmt::format("Error de autenticación: {}", token.error()));
        return std::unexpected(std::move(token.error()));
    }
    auto client = services.client_for_token(std::move(*token), fence);
    if (!client) {
        full_sync_set_syncing(services.pool, false);
        tasks.fail_task(id, fmt::format("Error al obtener buzón: {}", client.error()));
        return std::unexpected(fmt::format("Failed to get mailbox info: {}", client.error()));
    }
    const auto account_changed = [&] {
        full_sync_set_syncing(services.pool, false);
        log::info(full_sync_log, "Email sync stopped: another Microsoft account signed in");
        tasks.update_status(id, tasks::TaskStatus::Cancelled);
        return std::unexpected(account_changed_text());
    };
    auto stats = graph::get_mailbox_stats(*client);
    // The mail client words its own failures; the fence tells whether it was refused for another account.
    if (!stats && !fence.is_current()) return account_changed();
    if (!stats) {
        const std::string message = stats.error().message();
        full_sync_set_syncing(services.pool, false);
        tasks.fail_task(id, fmt::format("Error al obtener buzón: {}", message));
        return std::unexpected(fmt::format("Failed to get mailbox info: {}", message));
    }
    full_sync_report(tasks, id, 10, "Actualizando carpetas...");
    if (!record_mailbox_folders(services.pool, fence, *stats)) return account_changed();

    const auto folders = enabled_mirror_folders(services.pool);
    const auto cancelled = [&tasks, &id] { return tasks.is_cancelled(id); };
    std::uint64_t total = 0;
    // Set only when a cancel actually left work undone (a folder, or messages of one): a cancel that comes once
    // the last folder is through leaves the run completed.
    bool stopped = false;
    for (std::size_t i = 0; i < folders.size() && !stopped; ++i) {
        const auto& [folder_id, folder_name] = folders[i];
        if (cancelled()) {
            stopped = true;
            break;
        }
        full_sync_report(tasks, id, 10 + i * 80 / folders.size(), fmt::format("Sincronizando {}...", folder_name));
        FolderSyncOptions options;
        options.cap = full_sync_folder_cap;
        options.now_seconds = services.now_seconds();
        options.cancelled = [&] { return stopped = stopped || cancelled(); };
        auto written = sync_folder_emails(services.pool, *client, folder_id, options);
        if (written) {
            total += *written;
        } else if (written.error() == account_changed_text()) {
            return account_changed();
        } else {
            log::error(full_sync_log, fmt::format("Failed to sync folder {}: {}", folder_id, written.error()));
        }
    }

    if (stopped) {
        // Not a completed run: the last-sync time stays that of the last one that finished.
        full_sync_set_syncing(services.pool, false);
        log::info(full_sync_log, fmt::format("Email sync cancelled: {} emails synced", total));
        tasks.update_status(id, tasks::TaskStatus::Cancelled);
        return total;
    }
    // The time of the run is the account's: written under its fence like the mails, so none lands for the next.
    auto stamped = fence.write(services.pool, [&](store::Connection& c) -> core::Result<void> {
        TRY(c.execute("UPDATE email_sync_status SET is_syncing = 0, last_sync = ? WHERE id = 1", {started}));
        return {};
    });
    if (!stamped && !fence.is_current()) return account_changed();
    if (!stamped) full_sync_set_syncing(services.pool, false);
    log::info(full_sync_log, fmt::format("Email sync completed: {} emails synced", total));
    tasks.update_status(id, tasks::TaskStatus::Completed);
    return total;
}

}  // namespace lumora::mail
