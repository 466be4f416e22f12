/*
 * Turns mailbox data already fetched from Graph into the JSON objects of the live mail views, and
 * tells whether a link points to Outlook on the web. Only `email_summaries` touches the database,
 * to mark which of the fetched mails have chunks; its array has the form that `live_page_json`
 * wraps with the paging fields. Optional values become a default or an explicit null, so the set
 * of keys in each object stays the same.
 */
#include "mail/mail_live.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>

#include "core/text/case_mapping.h"
#include "html/html_sanitizer.h"

namespace lumora::mail {

namespace {

// The ids among `ids` that have at least one mail chunk row; empty when the query fails.
std::unordered_set<std::string> live_embedded_ids(store::DbPool& pool, const std::vector<graph::MessageSummary>& messages) {
    std::unordered_set<std::string> out;
    if (messages.empty()) return out;
    auto connection = pool.acquire();
    if (!connection) return out;
    std::string marks;
    std::vector<store::Param> params;
    params.reserve(messages.size());
    for (const auto& m : messages) {
        // One placeholder per message, in the order of `params`: three messages give "?, ?, ?".
        // The ids are bound and never become part of the SQL text.
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(m.id);
    }
    auto rows = (*connection)->fetch_all(
        fmt::format("SELECT DISTINCT content_id FROM unified_embeddings WHERE source_type = 'Email' AND content_id IN ({})",
                    marks),
        std::span<const store::Param>(params));
    if (!rows) return out;
    for (const auto& row : *rows) {
        if (auto id = row.get<std::string>("content_id")) out.insert(std::move(*id));
    }
    return out;
}

}  // namespace

core::Json mailbox_json(const graph::MailboxStats& stats) {
    core::Json folders = core::Json::array();
    for (const auto& f : stats.folders) {
        core::Json folder = core::Json::object();
        folder["id"] = f.id;
        folder["name"] = f.display_name;
        folder["total_count"] = f.total_count;
        folder["unread_count"] = f.unread_count;
        // Null keeps a folder without a type apart from one whose type is an empty string.
        folder["folder_type"] = f.folder_type ? core::Json(*f.folder_type) : core::Json(nullptr);
        folders.push_back(std::move(folder));
    }
    core::Json out = core::Json::object();
    out["email"] = stats.email;
    out["display_name"] = stats.display_name;
    out["total_messages"] = stats.total_messages;
    out["unread_messages"] = stats.unread_messages;
    out["folders"] = std::move(folders);
    return out;
}

core::Json email_summaries(store::DbPool* pool, const std::vector<graph::MessageSummary>& messages) {
    // One query covers the whole list instead of one per mail. Without a pool, or when the lookup
    // fails, the set is empty and every mail shows `has_embeddings` false; the list itself is
    // still returned.
    const auto embedded = pool ? live_embedded_ids(*pool, messages) : std::unordered_set<std::string>{};
    core::Json out = core::Json::array();
    for (const auto& m : messages) {
        core::Json e = core::Json::object();
        e["message_id"] = m.id;
        e["subject"] = m.subject.value_or("");
        e["from_name"] = m.from_name.value_or("");
        e["from_email"] = m.from_email.value_or("");
        e["received_date"] = m.received.value_or("");
        e["body_preview"] = m.preview.value_or("");
        e["has_attachments"] = m.has_attachments;
        e["importance"] = m.importance.value_or("normal");
        // A mail whose read state was not reported counts as read, so it does not show up as
        // unread.
        e["is_read"] = m.is_read_reported.value_or(true);
        e["has_embeddings"] = embedded.contains(m.id);
        out.push_back(std::move(e));
    }
    return out;
}

core::Json live_page_json(core::Json emails, std::int64_t total_count, bool has_more,
                          std::optional<std::int64_t> next_skip) {
    core::Json out = core::Json::object();
    out["emails"] = std::move(emails);
    out["total_count"] = total_count;
    out["has_more"] = has_more;
    // `next_skip` is passed on as given and is not checked against `has_more`; keeping the two
    // consistent is up to the caller.
    out["next_skip"] = next_skip ? core::Json(*next_skip) : core::Json(nullptr);
    return out;
}

core::Json full_email_json(const graph::MailDetail& d) {
    auto recipients = [](const std::vector<graph::MailRecipient>& list) {
        core::Json out = core::Json::array();
        for (const auto& r : list) out.push_back(graph::recipient_text(r));
        return out;
    };
    core::Json out = core::Json::object();
    out["message_id"] = d.id;
    out["subject"] = d.subject;
    out["from_name"] = d.from_name;
    out["from_email"] = d.from_address;
    out["to_recipients"] = recipients(d.to_recipients);
    out["cc_recipients"] = recipients(d.cc_recipients);
    out["received_date"] = d.received_date_time;
    // Mail is written by other people: an HTML body reaches the window only through the allow-list cleaner.
    out["body_content"] = core::to_lower(d.body_content_type) == "html" ? html::sanitize_html(d.body_content) : d.body_content;
    // The type goes out in its original spelling, although the test above ignores letter case: a
    // body of type "HTML" is sanitized and still labelled "HTML".
    out["body_content_type"] = d.body_content_type;
    out["has_attachments"] = d.has_attachments;
    out["importance"] = d.importance.value_or("normal");
    out["web_link"] = d.web_link.value_or("");
    out["categories"] = d.categories;
    return out;
}

bool is_outlook_web_link(std::string_view url) {
    static constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || core::ascii_lower(url.substr(0, scheme.size())) != scheme) return false;
    // The size test above guarantees at least the 8 characters of the scheme; on a shorter text
    // this `substr` would throw.
    const std::string_view rest = url.substr(scheme.size());
    // The authority ends at the first slash, question mark or hash, so "outlook.live.com?x=1"
    // gives "outlook.live.com". With none of them, `find_first_of` returns npos and the whole rest
    // is taken.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    static constexpr std::string_view hosts[] = {"outlook.office.com", "outlook.office365.com", "outlook.live.com"};
    const std::string host = core::ascii_lower(authority);
    // Any control character or blank would let the handler read a different address than the one checked.
    // A backslash is read as a slash by some handlers and not by others.
    if (std::any_of(url.begin(), url.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\'; })) {
        // The whole link is scanned, path and query included. The cast to unsigned matters where
        // char is signed: the UTF-8 byte 0xC3 would be -61 there and count as a control character,
        // while as 195 it passes this test.
        return false;
    }
    // The authority has to equal a listed host in full, so a port, a user name before an "@", a
    // subdomain or a longer name that merely starts with a listed host is refused.
    return std::find(std::begin(hosts), std::end(hosts), host) != std::end(hosts);
}

}  // namespace lumora::mail
