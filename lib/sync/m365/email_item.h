// EmailItem: the synchronised record of one Outlook message, handed to the e-mail store as a `store::SyncItem`, and
// EmailRow, one stored row of `emails` from which discovery rebuilds items. The key is the Graph message id; the
// title the subject ("(Sin asunto)" when empty); the embedding text the labelled subject, sender, recipients, folder
// and cleaned body; the metadata the seventeen members the store reads by name (recipients as a JSON array text).
//
// Thread-safety: built whole, never changed afterwards; every operation is a pure function of the fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/row.h"
#include "store/sync_item.h"

namespace lumora::sync {

class EmailItem final : public store::SyncItem {
public:
    store::SyncItemCommon common_record;
    std::string folder_id;
    std::string folder_name;
    std::string subject;
    std::optional<std::string> from_name;
    std::optional<std::string> from_email;
    std::vector<std::string> to_recipients;  // "Name <address>" or the bare address
    std::vector<std::string> cc_recipients;
    std::string body_content;
    std::optional<std::string> body_preview;
    bool has_attachments = false;
    std::string importance = "normal";
    bool is_read = false;
    std::optional<std::string> web_link;
    std::optional<std::string> change_key;  // the listing's change marker when stored

    store::SourceType source_type() const override { return store::SourceType::Email; }
    std::optional<std::string> embedding_text() const override;
    const store::SyncItemCommon& common() const override { return common_record; }
    core::Json metadata_json() const override;
    std::string_view title() const override;
    std::string source_ref() const override;
};

struct EmailRow {
    std::int64_t id = 0;
    std::string message_id;
    std::optional<std::string> subject;
    std::optional<std::string> from_name;
    std::optional<std::string> from_email;
    std::optional<std::string> to_recipients;
    std::optional<std::string> cc_recipients;
    std::optional<std::string> body_content;
    std::optional<std::string> body_preview;
    std::string received_datetime;
    std::optional<std::string> web_link;
    std::optional<std::string> importance;
    std::optional<bool> is_read;
    std::optional<bool> has_attachments;
    std::optional<std::string> folder_id;
    std::optional<bool> include_in_rag;
    std::optional<std::string> change_key;
};

core::Result<EmailRow> read_email_row(const store::Row& row);
// Fails with SyncError::Parse "invalid received_datetime: {}" when the stored time does not read.
core::Result<EmailItem> email_item_from_row(EmailRow row);

}  // namespace lumora::sync
