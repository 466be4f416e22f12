// Context item loading: each item the user pins (an e-mail, a Teams message or chat, a OneNote page, a OneDrive
// file, an indexed local file) becomes one self-contained record with a title, a Spanish text block of its
// content and its link. An item that cannot be loaded is logged and left out; the call itself never fails.
//
// OneDrive content comes through a ContextFileSource (download into the data folder's `onedrive_temp`, then text
// extraction); the application wires the Graph download and the extractor, tests a fake.
//
// Thread-safety: items are loaded one after another; each statement borrows one pool connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"
#include "store/db_pool.h"

namespace lumora::chat {

struct ContextItemInput {
    std::string id;
    std::string type;
};
const core::json::Record<ContextItemInput>& json_record(core::json::Tag<ContextItemInput>);

struct FetchedContextItem {
    std::string id;
    std::string item_type;
    std::string title;
    std::string content;
    std::string url;
    std::optional<std::string> local_path;
};
// The six keys in this order, an absent local path as null.
const core::json::Record<FetchedContextItem>& json_record(core::json::Tag<FetchedContextItem>);

class ContextFileSource {
public:
    virtual ~ContextFileSource() = default;
    // The path of a local copy of the drive item, or the download's error text.
    virtual core::Result<std::filesystem::path> download_drive_item(const std::string& item_id,
                                                                    const std::string& name) = 0;
    // The file's extracted text; nullopt when nothing usable could be extracted.
    virtual std::optional<std::string> extract_text(const std::filesystem::path& file) = 0;
};

// Loads the items in order; `files` may be null (every OneDrive download then fails and the index excerpt is
// used).
std::vector<FetchedContextItem> fetch_context_items(store::DbPool& pool, ContextFileSource* files,
                                                    const std::vector<ContextItemInput>& items);

}  // namespace lumora::chat
