// ChatScope: how far one search of the indexed knowledge reaches, as the page sends it with `rag_search`. Only
// "all" selects anything (true: every source; otherwise local files only); "source_type" and "integration" are
// read and logged.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/json_fwd.h"

namespace lumora::chat {

struct ChatScope {
    std::optional<bool> all;
    std::optional<std::string> source_type;
    std::optional<std::string> integration;
};

// Reads the value of "scope" (an object, or an array of exactly three values in field order); nullopt for a
// missing or null value. Failures carry the reader's message ("invalid type: …, expected struct ChatScope",
// "… expected a boolean", "… expected a string", "invalid length {n}, expected struct ChatScope with 3 elements",
// "invalid length {n}, expected fewer elements in array").
core::Result<std::optional<ChatScope>> read_chat_scope(const core::Json* value);

// `Some(ChatScope { all: Some(true), source_type: None, integration: Some("x") })`, or `None`.
std::string chat_scope_debug(const std::optional<ChatScope>& scope);

// The sources a search covers: empty for every source ("all" true), else the one source "LocalFile".
std::vector<std::string> scope_source_filter(const std::optional<ChatScope>& scope);

}  // namespace lumora::chat
