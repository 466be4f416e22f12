#include "tasks/task_manager.h"

#include <chrono>

#include "core/codec/random.h"
#include "core/json/json_value.h"

namespace lumora::tasks {

namespace {
constexpr std::string_view kStatusUpdate = "task-status-update";
constexpr std::string_view kNotification = "task-notification";
}  // namespace

TaskManager::TaskManager(std::shared_ptr<core::EventSink> events, const core::Clock& clock)
    : events_(std::move(events)), clock_(clock) {}

std::int64_t TaskManager::now_seconds() const {
    return std::chrono::floor<std::chrono::seconds>(clock_.system_now()).time_since_epoch().count();
}

void TaskManager::emit(std::string_view event, const Task& task) const {
    if (!events_) return;
    core::Json payload;
    try {
        payload = task_json(task);
    } catch (...) {
        payload = nullptr;
    }
    events_->emit(event, payload);
}

std::string TaskManager::insert_locked(TaskType type, std::optional<std::string> display_name, bool cancellable) {
    Task task;
    task.id = core::uuid_v4();
    task.task_type = type;
    task.started_at = now_seconds();
    task.cancellable = cancellable;
    task.display_name = std::move(display_name);
    if (cancellable) {
        std::lock_guard flags(flags_mutex_);
        cancel_flags_.insert_or_assign(task.id, core::CancellationToken());
    }
    auto [it, inserted] = tasks_.emplace(task.id, std::move(task));
    emit(kStatusUpdate, it->second);
    return it->first;
}

std::string TaskManager::create_task(TaskType type, std::optional<std::string> display_name, bool cancellable) {
    std::unique_lock lock(tasks_mutex_);
    return insert_locked(type, std::move(display_name), cancellable);
}

ExclusiveTask TaskManager::create_exclusive_task(TaskType type, const std::string& display_name, bool cancellable) {
    std::unique_lock lock(tasks_mutex_);
    for (const auto& [id, task] : tasks_) {
        if (task.display_name && *task.display_name == display_name && is_active(task.status)) {
            return ExclusiveTask{.created = false, .id = id};
        }
    }
    return ExclusiveTask{.created = true, .id = insert_locked(type, display_name, cancellable)};
}

void TaskManager::update_status(std::string_view id, TaskStatus status) {
    std::unique_lock lock(tasks_mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    Task& task = it->second;
    task.status = status;
    if (!is_active(status)) {
        task.completed_at = now_seconds();
        std::lock_guard flags(flags_mutex_);
        if (auto flag = cancel_flags_.find(id); flag != cancel_flags_.end()) cancel_flags_.erase(flag);
    }
    emit(kStatusUpdate, task);
    if (status == TaskStatus::Completed || status == TaskStatus::Cancelled) emit(kNotification, task);
}

void TaskManager::update_progress(std::string_view id, TaskProgress progress) {
    std::unique_lock lock(tasks_mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    Task& task = it->second;
    // A report that arrives after the worker finished the task would otherwise show it as running for good.
    if (!is_active(task.status)) return;
    const bool was_running = task.status == TaskStatus::Running;
    task.progress = std::move(progress);
    task.status = TaskStatus::Running;
    emit(kStatusUpdate, task);
    if (!was_running) emit(kNotification, task);
}

void TaskManager::fail_task(std::string_view id, std::string error) {
    std::unique_lock lock(tasks_mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    Task& task = it->second;
    task.error = std::move(error);
    task.status = TaskStatus::Failed;
    task.completed_at = now_seconds();
    emit(kStatusUpdate, task);
    emit(kNotification, task);
}

bool TaskManager::is_cancelled(std::string_view id) const {
    std::lock_guard flags(flags_mutex_);
    auto it = cancel_flags_.find(id);
    return it != cancel_flags_.end() && it->second.is_cancelled();
}

core::CancellationToken TaskManager::cancellation_token(std::string_view id) const {
    std::lock_guard flags(flags_mutex_);
    auto it = cancel_flags_.find(id);
    return it == cancel_flags_.end() ? core::CancellationToken::never() : it->second;
}

void TaskManager::cancel_task(std::string_view id) {
    std::unique_lock flags(flags_mutex_);
    auto it = cancel_flags_.find(id);
    if (it == cancel_flags_.end()) return;
    const core::CancellationToken token = it->second;
    flags.unlock();
    // Outside the lock: cancel callbacks may call back into the manager.
    token.cancel();
}

std::optional<Task> TaskManager::get_task(std::string_view id) const {
    std::shared_lock lock(tasks_mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return std::nullopt;
    return it->second;
}

std::vector<Task> TaskManager::get_all_tasks() const {
    std::shared_lock lock(tasks_mutex_);
    std::vector<Task> out;
    out.reserve(tasks_.size());
    for (const auto& [id, task] : tasks_) out.push_back(task);
    return out;
}

std::vector<Task> TaskManager::get_active_tasks() const {
    std::shared_lock lock(tasks_mutex_);
    std::vector<Task> out;
    for (const auto& [id, task] : tasks_) {
        if (is_active(task.status)) out.push_back(task);
    }
    return out;
}

void TaskManager::cleanup_old_tasks(std::int64_t max_age_seconds) {
    std::unique_lock lock(tasks_mutex_);
    const std::int64_t now = now_seconds();
    std::erase_if(tasks_, [&](const auto& entry) {
        const auto& completed = entry.second.completed_at;
        return completed && now - *completed >= max_age_seconds;
    });
}

}  // namespace lumora::tasks
