// SyncItem: one synchronised record that a synchronisation provider hands to the storage back-end of its source
// type, and SyncItemCommon, the record every item kind begins with. The item kinds themselves (files, mails, Teams
// messages and chats, OneNote pages, OneDrive files) belong to the synchronisation layer; the stores read an item
// only through these operations.
//
// Thread-safety: an item is immutable once built; its operations may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.h"
#include "store/source_type.h"

namespace lumora::store {

struct SyncItemCommon {
    // Present marks an update: the stored row the item was built from.
    std::optional<std::int64_t> is_update;
    std::string key;                     // remote id, or the path for local files
    std::string parent;                  // folder, chat or channel, section, parent folder; may be empty
    std::string location;                // a location label of the item kind; may be empty
    std::chrono::system_clock::time_point created_at;
    std::chrono::system_clock::time_point modified_at;
    std::optional<std::chrono::system_clock::time_point> extra_time;
    bool deleted_locally = false;
    bool ignored = false;
    SourceType source_type = SourceType::LocalFile;
};

class SyncItem {
public:
    virtual ~SyncItem() = default;

    // The common record's key.
    std::string_view key() const { return common().key; }
    virtual SourceType source_type() const = 0;
    // The text to chunk and embed; absent when the item has nothing to embed.
    virtual std::optional<std::string> embedding_text() const = 0;
    virtual const SyncItemCommon& common() const = 0;
    // The item's own fields as a JSON object; the stores read its members by name.
    virtual core::Json metadata_json() const = 0;
    virtual std::string_view title() const = 0;
    std::chrono::system_clock::time_point modified_at() const { return common().modified_at; }
    bool primary_flag() const { return common().deleted_locally; }
    bool secondary_flag() const { return common().ignored; }
    // "{prefix}:{key}" with the kind's prefix ("file", "email", "teams_msg", "teams_chat", "note", "drive").
    virtual std::string source_ref() const = 0;

protected:
    SyncItem() = default;
    SyncItem(const SyncItem&) = default;
    SyncItem& operator=(const SyncItem&) = default;
};

}  // namespace lumora::store
