// The chat history store: the 50 most recently updated threads, the messages of one thread in order, and appending
// one message while moving its thread to the top (both changes in one transaction). Creating, renaming and deleting
// threads are the chat commands' own statements.
// Thread-safety: each call borrows one pool connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"
#include "store/db_pool.h"

namespace lumora::store {

struct ChatThread {
    std::int64_t id = 0;
    std::string title;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t updated_at = 0;
    std::string source;  // "user", or "scheduler" for threads made by the scheduled-prompt runner
    std::optional<std::string> scheduled_task_id;
};
// The JSON form the chat commands send to the front end: the six keys in field order, an absent task id as null.
const core::json::Record<ChatThread>& json_record(core::json::Tag<ChatThread>);

struct ChatMessageRow {
    std::int64_t id = 0;
    std::int64_t thread_id = 0;
    std::string role;
    std::string content;
    std::int64_t created_at = 0;  // Unix seconds
    std::optional<std::string> metadata;
};

// The current time as Unix seconds; tests pass their own.
using UnixClock = std::function<std::int64_t()>;
std::int64_t unix_time_now();

core::Result<std::vector<ChatThread>> list_chat_threads(DbPool& pool);

// Whether a thread with this id is stored.
core::Result<bool> chat_thread_exists(DbPool& pool, std::int64_t thread_id);

// Oldest first; messages of the same second in insertion order. An unknown thread gives an empty list.
core::Result<std::vector<ChatMessageRow>> load_thread_messages(DbPool& pool, std::int64_t thread_id);

// The newest `limit` messages of a thread, or the `limit` just before the message `before_id`, oldest first, with
// how many are stored before them (for a `limit` of 0, before the window's end): the page holds a window of a long
// thread, not all of it. A `before_id` that is not a message of the thread fails.
struct ThreadWindow {
    std::vector<ChatMessageRow> messages;
    std::int64_t earlier = 0;
};
core::Result<ThreadWindow> load_thread_window(DbPool& pool, std::int64_t thread_id, std::int64_t limit,
                                              std::optional<std::int64_t> before_id);

// Appends a message and sets the thread's `updated_at` to the time of this write; returns the message's id. A
// thread that does not exist fails with the foreign-key error and changes nothing.
core::Result<std::int64_t> insert_chat_message(DbPool& pool, std::int64_t thread_id, std::string_view role,
                                               std::string_view content, std::int64_t created_at,
                                               const std::optional<std::string>& metadata,
                                               const UnixClock& now = unix_time_now);

}  // namespace lumora::store
