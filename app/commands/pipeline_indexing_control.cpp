/*
 * Cancels the pipeline runs of a fixed list of integrations, then polls that same list until none
 * is running or a deadline passes. Without a coordinator the wait succeeds at once.
 */
#include "commands/pipeline_indexing_control.h"

#include <array>
#include <thread>

#include "pipeline/pipeline_coordinator.h"

namespace lumora::commands {

namespace {

// An integration left out here would be neither cancelled nor waited for.
constexpr std::array<sync::IntegrationKind, 6> kIntegrations = {
    sync::IntegrationKind::Calendar, sync::IntegrationKind::Email,    sync::IntegrationKind::Teams,
    sync::IntegrationKind::OneNote,  sync::IntegrationKind::OneDrive, sync::IntegrationKind::Files};

}  // namespace

void PipelineIndexingControl::pause() {
    if (!coordinator_) return;
    for (auto kind : kIntegrations) (void)coordinator_->cancel(kind);
}

// The deadline is tested after the poll, so one already past still yields true when nothing runs.
bool PipelineIndexingControl::wait_until_idle(std::chrono::steady_clock::time_point deadline) {
    if (!coordinator_) return true;
    for (;;) {
        bool running = false;
        for (auto kind : kIntegrations) running = running || coordinator_->is_running(kind);
        if (!running) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace lumora::commands
