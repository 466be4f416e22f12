/*
 * Converts one mail between its forms: from a stored row to an item, and from an item to the text
 * that is embedded, the metadata JSON, the title and the search reference. A row passes through
 * two steps, read_email_row for the columns and email_item_from_row for the parsed time and the
 * defaults of nulls. The row holds a folder id but no folder name, so a rebuilt item's folder_name
 * stays empty until the caller sets it, and both the embedded text and the metadata read that
 * field.
 */
#include "sync/m365/email_item.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text/white_space.h"
#include "search/rrf_stage.h"
#include "sync/m365/item_text.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

std::optional<std::string> EmailItem::embedding_text() const {
    std::vector<std::string> lines;
    if (!subject.empty()) lines.push_back("Asunto: " + subject);
    // The address is used only when the name is absent. A name that is present but empty gives no
    // sender line; build_item turns empty names into absent ones, so its mails still show the
    // address.
    if (from_name) {
        if (!from_name->empty()) lines.push_back("De: " + *from_name);
    } else if (from_email) {
        lines.push_back("De: " + *from_email);
    }
    if (!to_recipients.empty()) lines.push_back(fmt::format("Para: {}", fmt::join(to_recipients, ", ")));
    lines.push_back("Carpeta: " + folder_name);
    // The test is on the cleaned body, so markup without words adds no line: "<p></p>" is reduced
    // to a line break and then to nothing.
    if (auto body = strip_html_markup(body_content); !body.empty()) lines.push_back(std::move(body));
    std::string text = fmt::format("{}", fmt::join(lines, "\n\n"));
    if (core::trim(text).empty()) return std::nullopt;
    return text;
}

core::Json EmailItem::metadata_json() const {
    // Members in byte order of their names, as the written text shows them.
    core::Json m = core::Json::object();
    // The body goes in as received, markup included; only embedding_text works on the cleaned
    // form.
    m["body_content"] = body_content;
    m["body_preview"] = json_text_or_null(body_preview);
    m["cc_recipients"] = recipients_to_stored(cc_recipients);
    m["change_key"] = json_text_or_null(change_key);
    m["deleted_locally"] = common_record.deleted_locally;
    m["folder_id"] = folder_id;
    m["folder_name"] = folder_name;
    m["from_email"] = json_text_or_null(from_email);
    m["from_name"] = json_text_or_null(from_name);
    m["has_attachments"] = has_attachments;
    m["ignored"] = common_record.ignored;
    m["importance"] = importance;
    m["is_read"] = is_read;
    m["message_id"] = common_record.key;
    // Written from the parsed time, not from the service's own text, so the offset is normalised
    // to UTC. email_item_from_row parses the column of this name with read_item_time.
    m["received_datetime"] = item_time_text(common_record.created_at);
    m["subject"] = subject;
    m["to_recipients"] = recipients_to_stored(to_recipients);
    m["web_link"] = json_text_or_null(web_link);
    return m;
}

// The view points into subject or at a literal, so it must not outlive the item.
std::string_view EmailItem::title() const {
    if (subject.empty()) return "(Sin asunto)";
    return subject;
}

std::string EmailItem::source_ref() const {
    return fmt::format("{}:{}", search::key_prefix(store::SourceType::Email), key());
}

// The first column that does not read fails the whole row. Only id and message_id must hold a
// value; a null elsewhere is kept as absent, for email_item_from_row to replace with a default.
core::Result<EmailRow> read_email_row(const store::Row& row) {
    EmailRow r;
    r.id = TRY(row.get<std::int64_t>("id"));
    r.message_id = TRY(row.get<std::string>("message_id"));
    r.subject = TRY(row.get<std::optional<std::string>>("subject"));
    r.from_name = TRY(row.get<std::optional<std::string>>("from_name"));
    r.from_email = TRY(row.get<std::optional<std::string>>("from_email"));
    r.to_recipients = TRY(row.get<std::optional<std::string>>("to_recipients"));
    r.cc_recipients = TRY(row.get<std::optional<std::string>>("cc_recipients"));
    r.body_content = TRY(row.get<std::optional<std::string>>("body_content"));
    r.body_preview = TRY(row.get<std::optional<std::string>>("body_preview"));
    // A null time becomes empty text here, which does not parse, so such a row is refused in
    // email_item_from_row rather than here.
    r.received_datetime = TRY(row.get<std::optional<std::string>>("received_datetime")).value_or("");
    r.web_link = TRY(row.get<std::optional<std::string>>("web_link"));
    r.importance = TRY(row.get<std::optional<std::string>>("importance"));
    r.is_read = TRY(row.get<std::optional<bool>>("is_read"));
    r.has_attachments = TRY(row.get<std::optional<bool>>("has_attachments"));
    r.folder_id = TRY(row.get<std::optional<std::string>>("folder_id"));
    r.include_in_rag = TRY(row.get<std::optional<bool>>("include_in_rag"));
    // Unlike the other columns, a change_key that cannot be read leaves the field unset and the
    // row stays usable.
    if (auto marker = row.get<std::optional<std::string>>("change_key")) r.change_key = std::move(*marker);
    return r;
}

core::Result<EmailItem> email_item_from_row(EmailRow row) {
    const auto received = read_item_time(row.received_datetime);
    if (!received) return core::fail(sync_parse_error("invalid received_datetime: " + received.error().message()));
    EmailItem item;
    const std::string folder = row.folder_id.value_or("");
    // The row id in is_update ties the item to its existing row; build_item leaves it unset for a
    // new mail. Only an explicit false in include_in_rag marks the mail as ignored: null and true
    // both give false.
    item.common_record = store::SyncItemCommon{.is_update = row.id,
                                               .key = std::move(row.message_id),
                                               .parent = folder,
                                               .location = "Email:" + folder,
                                               .created_at = *received,
                                               .modified_at = *received,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = false,
                                               .ignored = row.include_in_rag.has_value() && !*row.include_in_rag,
                                               .source_type = store::SourceType::Email};
    item.folder_id = folder;
    item.subject = row.subject.value_or("");
    item.from_name = std::move(row.from_name);
    item.from_email = std::move(row.from_email);
    item.to_recipients = recipients_from_stored(row.to_recipients);
    item.cc_recipients = recipients_from_stored(row.cc_recipients);
    item.body_content = row.body_content.value_or("");
    item.body_preview = std::move(row.body_preview);
    item.has_attachments = row.has_attachments.value_or(false);
    item.importance = row.importance.value_or("normal");
    item.is_read = row.is_read.value_or(false);
    item.web_link = std::move(row.web_link);
    item.change_key = std::move(row.change_key);
    return item;
}

}  // namespace lumora::sync
