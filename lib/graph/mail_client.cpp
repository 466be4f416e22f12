#include "graph/mail_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>

#include "core/json/json_value.h"
#include "core/text/case_mapping.h"
#include "core/text/debug_quote.h"
#include "core/text/white_space.h"
#include "graph/list_pages.h"
#include "graph/url_text.h"
#include "log/logger.h"

namespace lumora::graph {

namespace {

constexpr std::string_view mail_module = "microsoft_search";
constexpr std::string_view summary_select =
    "$select=id,subject,from,toRecipients,receivedDateTime,bodyPreview,hasAttachments,importance,isRead,webLink,"
    "conversationId";
// The folder listing of the synchronisation also asks for the change markers, to tell changed mail.
constexpr std::string_view folder_listing_select =
    "$select=id,subject,from,toRecipients,receivedDateTime,bodyPreview,hasAttachments,importance,isRead,webLink,"
    "conversationId,lastModifiedDateTime,changeKey";
// Every message was received after this, so the clause keeps the filter's meaning while putting
// receivedDateTime first.
constexpr std::string_view always_true_date_clause = "receivedDateTime ge 1900-01-01T00:00:00Z";

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool has_control_character(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::vector<MailRecipient> recipients_of(const std::optional<std::vector<GraphRecipient>>& list) {
    std::vector<MailRecipient> out;
    if (!list) return out;
    for (const auto& r : *list) {
        if (!r.emailAddress) continue;
        out.push_back(MailRecipient{r.emailAddress->address.value_or(""), r.emailAddress->name});
    }
    return out;
}

std::string odata_literal(std::string_view value) {
    std::string out;
    for (char c : value) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

int folder_rank(const std::optional<std::string>& type) {
    static constexpr std::string_view ranked[] = {"inbox", "sent", "drafts", "deleted", "junk", "archive"};
    for (int i = 0; i < 6; ++i) {
        if (type && *type == ranked[i]) return i;
    }
    return 10;
}

std::optional<std::string> text_member(const core::Json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

MessageSummary summary_of(const GraphMessage& m) {
    MessageSummary s;
    s.id = m.id;
    s.subject = m.subject;
    if (m.from && m.from->emailAddress) {
        s.from_name = m.from->emailAddress->name;
        s.from_email = m.from->emailAddress->address;
    }
    if (m.toRecipients) {
        for (const auto& r : *m.toRecipients) {
            if (r.emailAddress && r.emailAddress->address) s.to.push_back(*r.emailAddress->address);
        }
    }
    s.received = m.receivedDateTime;
    s.preview = m.bodyPreview;
    s.has_attachments = m.hasAttachments.value_or(false);
    s.importance = m.importance;
    s.is_read = m.isRead.value_or(false);
    s.is_read_reported = m.isRead;
    s.web_link = m.webLink;
    s.conversation_id = m.conversationId;
    s.change_marker = m.changeKey ? m.changeKey : m.lastModifiedDateTime;
    return s;
}

// Civil-date arithmetic (days since 1970-01-01), for "the day after".
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::optional<std::string> parse_date(std::string_view text, bool next_day) {
    int parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t max_digits = i == 0 ? 4 : 2;
        std::size_t start = pos;
        while (pos < text.size() && pos - start < max_digits && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos == start) return std::nullopt;
        std::from_chars(text.data() + start, text.data() + pos, parts[i]);
        if (i < 2) {
            if (pos >= text.size() || text[pos] != '-') return std::nullopt;
            ++pos;
        }
    }
    if (pos != text.size()) return std::nullopt;
    const int year = parts[0];
    const unsigned month = static_cast<unsigned>(parts[1]);
    const unsigned day = static_cast<unsigned>(parts[2]);
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    static constexpr unsigned month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > month_days[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    std::int64_t days = days_from_civil(year, month, day) + (next_day ? 1 : 0);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    return fmt::format("{:04}-{:02}-{:02}T00:00:00Z", y, m, d);
}

// A request that got no answer, in the mailbox's own words followed by the client's (which say why: a time-out,
// no connection); the client's code stays, so a run fenced off by an account change still reads as one.
core::Error request_failure(std::string_view what, const core::Error& error) {
    std::string message = fmt::format("{}: {}", what, error.message());
    core::Error out = error.has_domain<GraphError>() ? make_error(error.code<GraphError>(), std::move(message))
                                                     : core::Error(std::move(message));
    return std::move(out).with_cause(error);
}

// The folders Graph names by role, with the type each stands for. A mailbox in any language answers these names.
struct FolderRole {
    std::string_view name;
    std::string_view type;
};
constexpr FolderRole folder_roles[] = {{"inbox", "inbox"},         {"sentitems", "sent"},  {"drafts", "drafts"},
                                       {"deleteditems", "deleted"}, {"junkemail", "junk"}, {"archive", "archive"}};

// The role ids of one account's mailbox: asked once per account (the fence's epoch) and Graph address, and
// forgotten at the next change of account.
struct RoleIds {
    std::string base_url;
    std::uint64_t epoch = 0;
    std::map<std::string, std::string> type_by_id;
};
std::mutex role_cache_mutex;
std::optional<RoleIds> role_cache;  // guarded by role_cache_mutex

struct FolderIdRecord {
    std::string id;
};
const core::json::Record<FolderIdRecord>& json_record(core::json::Tag<FolderIdRecord>) {
    static const core::json::Record<FolderIdRecord> record("FolderId", core::json::field("id", &FolderIdRecord::id));
    return record;
}

core::Result<std::map<std::string, std::string>> folder_role_ids(const GraphClient& client,
                                                                 const core::CancellationToken& cancel) {
    const std::uint64_t epoch = client.fence().epoch();
    {
        std::lock_guard lock(role_cache_mutex);
        if (role_cache && role_cache->epoch == epoch && role_cache->base_url == client.base_url())
            return role_cache->type_by_id;
    }
    std::map<std::string, std::string> type_by_id;
    for (const auto& role : folder_roles) {
        auto answer = TRY(client.send(GraphRequest::get(fmt::format("/me/mailFolders/{}?$select=id", role.name)), cancel));
        // No folder has this role in the mailbox (an archive never set up, for one).
        if (answer.status == 404) continue;
        if (!answer.is_success()) return core::fail(GraphClient::status_error(answer));
        auto folder = core::json::parse_record<FolderIdRecord>(answer.body);
        if (!folder) return core::fail(GraphClient::decode_error(folder.error()));
        type_by_id.emplace(folder->id, std::string(role.type));
    }
    std::lock_guard lock(role_cache_mutex);
    if (client.fence().is_current()) role_cache = RoleIds{client.base_url(), epoch, type_by_id};
    return type_by_id;
}

}  // namespace

std::string recipient_text(const MailRecipient& recipient) {
    if (recipient.name) return fmt::format("{} <{}>", *recipient.name, recipient.address);
    return recipient.address;
}

MailDetail mail_detail_from_graph(GraphMessage message) {
    MailDetail d;
    d.id = std::move(message.id);
    d.subject = message.subject.value_or("");
    if (message.from && message.from->emailAddress) {
        d.from_name = message.from->emailAddress->name.value_or("");
        d.from_address = message.from->emailAddress->address.value_or("");
    }
    d.to_recipients = recipients_of(message.toRecipients);
    d.cc_recipients = recipients_of(message.ccRecipients);
    d.body_content = message.body ? message.body->content.value_or("") : "";
    d.body_content_type = message.body ? message.body->contentType.value_or("text") : "text";
    d.received_date_time = message.receivedDateTime.value_or("");
    d.categories = message.categories.value_or(std::vector<std::string>{});
    d.sent_date_time = std::move(message.sentDateTime);
    d.importance = std::move(message.importance);
    d.conversation_id = std::move(message.conversationId);
    d.web_link = std::move(message.webLink);
    d.has_attachments = message.hasAttachments.value_or(false);
    d.is_read = message.isRead;
    return d;
}

std::string recipients_to_stored(const std::vector<std::string>& recipients) {
    return core::Json(recipients).dump();
}

std::vector<std::string> recipients_from_stored(const std::optional<std::string>& stored) {
    std::vector<std::string> out;
    if (!stored) return out;
    const std::string_view text = core::trim(*stored);
    if (text.starts_with('[')) {
        const auto parsed = core::Json::parse(text, nullptr, false);
        if (parsed.is_array()) {
            bool all_text = true;
            for (const auto& entry : parsed) all_text = all_text && entry.is_string();
            if (all_text) {
                for (const auto& entry : parsed) out.push_back(entry.get<std::string>());
                return out;
            }
        }
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view piece = core::trim(text.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

std::optional<std::string> date_filter_value(std::string_view text, bool next_day) {
    if (auto v = parse_date(text, next_day)) return v;
    const auto t = text.find('T');
    if (t != std::string_view::npos) return parse_date(text.substr(0, t), next_day);
    return std::nullopt;
}

std::optional<std::string> well_known_folder_type(std::string_view display_name) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"inbox", "inbox"},          {"bandeja de entrada", "inbox"},     {"sent items", "sent"},
        {"elementos enviados", "sent"}, {"drafts", "drafts"},             {"borradores", "drafts"},
        {"deleted items", "deleted"}, {"elementos eliminados", "deleted"}, {"junk email", "junk"},
        {"correo no deseado", "junk"}, {"archive", "archive"},             {"archivo", "archive"},
        {"outbox", "outbox"},        {"bandeja de salida", "outbox"}};
    const std::string lower = core::ascii_lower(display_name);
    for (const auto& [name, type] : table) {
        if (lower == name) return std::string(type);
    }
    return std::nullopt;
}

GraphClientOptions mail_client_options(GraphClientOptions options) {
    options.http.with_total_timeout(std::chrono::seconds(60)).with_connect_timeout(std::chrono::seconds(10));
    return options;
}

GraphClient graph_client_from_token(std::string access_token, GraphClientOptions options) {
    return GraphClient::from_access_token(std::move(access_token), mail_client_options(std::move(options)));
}

core::Result<MailboxStats> get_mailbox_stats(const GraphClient& client, const core::CancellationToken& cancel) {
    log::info(mail_module, "Fetching mailbox statistics");
    MailboxStats stats;
    auto me = client.send(GraphRequest::get("/me"), cancel);
    if (!me) return core::fail(request_failure("Failed to fetch user info", me.error()));
    core::Json doc;
    if (me->is_success()) {
        if (auto parsed = core::json::parse_value(me->body)) doc = std::move(*parsed);
    }
    stats.email = text_member(doc, "mail").value_or(text_member(doc, "userPrincipalName").value_or("Unknown"));
    stats.display_name = text_member(doc, "displayName").value_or("Unknown");

    auto folders = client.send(GraphRequest::get(
        "/me/mailFolders?$select=id,displayName,parentFolderId,childFolderCount,unreadItemCount,totalItemCount&$top=50"),
        cancel);
    if (!folders) return core::fail(request_failure("Failed to fetch mail folders", folders.error()));
    if (!folders->is_success()) {
        // Worded as every Graph refusal: the status with the service's own message, never its raw body.
        const auto refused = GraphClient::status_error(*folders);
        log::error(mail_module, fmt::format("Failed to fetch folders: {}", refused.message()));
        return core::fail(request_failure("Failed to fetch mail folders", refused));
    }
    auto page = read_page<MailFolder>(folders->body);
    if (!page) return core::fail(core::Error("Failed to parse mail folders response").with_cause(page.error()));
    // Types come from the folders' roles; the display-name table stands in only where the roles could not be had.
    auto roles = folder_role_ids(client, cancel);
    if (!roles) {
        if (cancel.is_cancelled() || !client.fence().is_current()) return core::fail(roles.error());
        log::warn(mail_module, fmt::format("Failed to resolve well-known mail folders, using their names: {}",
                                           roles.error().message()));
    }
    for (const auto& f : page->value) {
        if (f.isHidden) continue;
        stats.total_messages += f.totalItemCount;
        stats.unread_messages += f.unreadItemCount;
        MailFolderStats folder{f.id, f.displayName, well_known_folder_type(f.displayName), f.totalItemCount,
                               f.unreadItemCount};
        if (roles) {
            if (auto role = roles->find(f.id); role != roles->end()) {
                folder.folder_type = role->second;
                folder.by_role = true;
            }
        }
        stats.folders.push_back(std::move(folder));
    }
    stats.roles_resolved = roles.has_value();
    std::stable_sort(stats.folders.begin(), stats.folders.end(), [](const auto& a, const auto& b) {
        const int ra = folder_rank(a.folder_type), rb = folder_rank(b.folder_type);
        if (ra != rb) return ra < rb;
        return core::to_lower(a.display_name) < core::to_lower(b.display_name);
    });
    log::info(mail_module, fmt::format("Mailbox stats: {} folders, {} total messages, {} unread", stats.folders.size(),
                                       stats.total_messages, stats.unread_messages));
    return stats;
}

core::Result<FolderMessagesPage> list_folder_messages(const GraphClient& client, std::string_view folder_id, int skip,
                                                      int max, const core::CancellationToken& cancel) {
    const int top = std::clamp(max, 1, 50);
    skip = std::max(0, skip);
    auto request = GraphRequest::get(fmt::format("/me/mailFolders/{}/messages?{}&$top={}&$skip={}&$count=true&$orderby=receivedDateTime%20desc",
                                                 encode_component(folder_id), folder_listing_select, top, skip))
                       .with_header("ConsistencyLevel", "eventual")
                       .without_retry();
    auto page = TRY(fetch_page<GraphMessage>(client, request, cancel));
    FolderMessagesPage out;
    for (const auto& m : page.value) out.messages.push_back(summary_of(m));
    out.total_count = page.count.value_or(0);
    // In 64 bits: a skip near the i32 limit must not wrap into "more".
    out.has_more = page.next_link.has_value() || static_cast<std::int64_t>(skip) + top < out.total_count;
    return out;
}

namespace {

// A received time as Graph writes it ("2026-12-01T10:00:00Z", with fractions or an offset), fit to stand
// unquoted in a filter; nullopt for anything else.
std::optional<std::string> filter_time(std::string_view received) {
    if (received.size() < 20 || received.size() > 40) return std::nullopt;
    std::string out;
    for (char c : received) {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == 'T' || c == 'Z' || c == '.') {
            out.push_back(c);
        } else if (c == '+') {
            out += "%2B";
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

FolderWalk::FolderWalk(const GraphClient& client, std::string folder_id, int page_size,
                       std::optional<std::string> before)
    : client_(client),
      folder_id_(std::move(folder_id)),
      page_size_(std::clamp(page_size, 1, 50)),
      // At or before the given time: mails of that instant may lie on both sides of where an earlier walk
      // stopped; the ones stored already are stored again by id.
      bound_(std::move(before)) {}

core::Result<std::vector<MessageSummary>> FolderWalk::next(const core::CancellationToken& cancel) {
    std::vector<MessageSummary> fresh;
    while (!done_) {
        // The mails of the edge's instant given already come again: asked for on top of a page's size.
        const std::size_t top = std::min<std::size_t>(static_cast<std::size_t>(page_size_) + at_bound_.size(), 1000);
        std::string url = fmt::format("/me/mailFolders/{}/messages?{}&$top={}&$count=true", encode_component(folder_id_),
                                      folder_listing_select, top);
        if (bound_) {
            const auto literal = filter_time(*bound_);
            if (!literal) {
                // A time that cannot be put in a filter: the walk stops here, vouching only for what it gave.
                log::warn(mail_module, "A listed mail's received time cannot bound the next page; the folder walk stops");
                done_ = true;
                exact_ = false;
                break;
            }
            url += fmt::format("&$filter=receivedDateTime%20{}%20{}", before_bound_ ? "lt" : "le", *literal);
        }
        url += "&$orderby=receivedDateTime%20desc";
        auto request = GraphRequest::get(std::move(url)).with_header("ConsistencyLevel", "eventual").without_retry();
        auto page = TRY(fetch_page<GraphMessage>(client_, request, cancel));
        if (page.value.empty()) {
            done_ = true;
            break;
        }
        std::vector<MessageSummary> listed;
        for (const auto& m : page.value) listed.push_back(summary_of(m));
        for (auto& m : listed) {
            if (bound_ && m.received == bound_ && at_bound_.contains(m.id)) continue;
            fresh.push_back(m);
        }
        const bool more = page.next_link.has_value() ||
                          page.count.value_or(0) > static_cast<std::int64_t>(listed.size());
        if (!more) {
            done_ = true;
            break;
        }
        const auto oldest = listed.back().received;
        if (!oldest) {
            done_ = true;
            exact_ = false;
            break;
        }
        if (fresh.empty()) {
            // A whole page of one instant, all given before: past that instant, without vouching for the rest of it.
            if (before_bound_) {
                done_ = true;
                exact_ = false;
                break;
            }
            before_bound_ = true;
            exact_ = false;
            continue;
        }
        if (!bound_ || *oldest != *bound_) at_bound_.clear();
        bound_ = oldest;
        before_bound_ = false;
        for (const auto& m : listed)
            if (m.received == oldest) at_bound_.insert(m.id);
        break;
    }
    return fresh;
}

core::Result<GraphMessage> get_message(const GraphClient& client, std::string_view message_id,
                                       const core::CancellationToken& cancel) {
    return client.get_json<GraphMessage>(
        GraphRequest::get(fmt::format("/me/messages/{}", encode_component(message_id))).without_retry(), cancel);
}

core::Result<MailSearchResult> unified_search(const GraphClient& client, const std::optional<std::string>& query_in,
                                              const std::optional<MailSearchFilters>& filters, std::optional<int> max_in,
                                              std::optional<int> skip_in) {
    const auto started = std::chrono::steady_clock::now();
    const int max = max_in ? std::clamp(*max_in, 1, 50) : 25;
    const int skip = std::max(0, skip_in.value_or(0));
    std::string query = query_in ? trim(*query_in) : std::string();
    if (query == "*") query.clear();

    if (filters) {
        // A line break or other control character inside an OData literal is refused rather than sent.
        for (const auto* value : {&filters->importance, &filters->from, &filters->to}) {
            if (*value && has_control_character(**value)) {
                return core::fail(make_error(GraphError::InvalidArgument, "Invalid character in mail filter value"));
            }
        }
    }
    std::vector<std::string> clauses;
    std::vector<std::string> terms;
    std::string query_description;
    bool has_date_clause = false;
    if (!query.empty()) terms.push_back(query);
    if (filters) {
        if (filters->received_after) {
            if (auto v = date_filter_value(*filters->received_after, false)) {
                clauses.push_back("receivedDateTime ge " + *v);
                has_date_clause = true;
            }
        }
        if (filters->received_before) {
            if (auto v = date_filter_value(*filters->received_before, true)) {
                clauses.push_back("receivedDateTime lt " + *v);
                has_date_clause = true;
            }
        }
        if (filters->unread_only) clauses.push_back("isRead eq false");
        if (filters->has_attachments) clauses.push_back("hasAttachments eq true");
        if (filters->importance) clauses.push_back("importance eq '" + odata_literal(*filters->importance) + "'");
        if (filters->from) {
            std::vector<std::string> senders;
            std::size_t pieces = 0;
            std::string_view rest = *filters->from;
            while (true) {
                const auto comma = rest.find(',');
                std::string piece = trim(rest.substr(0, comma));
                if (!piece.empty()) ++pieces;
                if (piece.find('@') != std::string::npos) {
                    senders.push_back("from/emailAddress/address eq '" + odata_literal(piece) + "'");
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            if (senders.size() > 1) {
                log::info(mail_module, fmt::format("Searching for emails from {} senders", senders.size()));
            }
            // One address alone is a bare clause; a list is one parenthesised group however many are addresses.
            if (senders.size() == 1 && pieces == 1) {
                clauses.push_back(senders.front());
            } else if (!senders.empty()) {
                std::string joined;
                for (std::size_t i = 0; i < senders.size(); ++i) joined += (i ? " or " : "") + senders[i];
                clauses.push_back("(" + joined + ")");
            }
            if (filters->from->find('@') == std::string::npos) terms.push_back(*filters->from);
        }
        if (filters->to) {
            if (filters->to->find('@') != std::string::npos) {
                clauses.push_back("toRecipients/any(r:r/emailAddress/address eq '" + odata_literal(*filters->to) + "')");
            } else {
                terms.push_back(*filters->to);
            }
        }
    }
    std::string search;
    for (auto term : terms) {
        std::erase(term, '"');
        search += (search.empty() ? "" : " ") + ("\"" + term + "\"");
    }
    auto debug_form = [](const std::string& text) { return text.empty() ? std::string("None") : "Some(" + core::debug_quote(text) + ")"; };
    {
        std::string described_filter;
        for (std::size_t i = 0; i < clauses.size(); ++i) described_filter += (i ? " and " : "") + clauses[i];
        query_description = fmt::format("search={}, filter={}", debug_form(search), debug_form(described_filter));
    }
    if (!search.empty() && !clauses.empty()) {
        log::info(mail_module, "API limitation: $search and $filter cannot be combined on /me/messages. Using $filter "
                               "only, skipping text search");
        search.clear();
    }
    // The newest-first sort is accepted with a filter only when the filter starts on receivedDateTime.
    if (!clauses.empty() && !has_date_clause) clauses.insert(clauses.begin(), std::string(always_true_date_clause));
    std::string filter;
    for (std::size_t i = 0; i < clauses.size(); ++i) filter += (i ? " and " : "") + clauses[i];

    const std::string skip_part = skip > 0 ? fmt::format("&$skip={}", skip) : std::string();
    std::string url;
    if (!search.empty()) {
        url = fmt::format("/me/messages?$search={}&{}&$top={}{}", encode_component(search), summary_select, max, skip_part);
    } else if (!filter.empty()) {
        url = fmt::format("/me/messages?$filter={}&{}&$top={}&$count=true&$orderby=receivedDateTime%20desc{}",
                          encode_component(filter), summary_select, max, skip_part);
    } else {
        url = fmt::format("/me/messages?{}&$top={}&$count=true&$orderby=receivedDateTime%20desc{}", summary_select, max,
                          skip_part);
    }
    auto request = GraphRequest::get(url).without_retry();
    if (search.empty()) request.headers.add("ConsistencyLevel", "eventual");
    auto page = TRY(fetch_page<GraphMessage>(client, request));

    MailSearchResult result;
    result.query_description = std::move(query_description);
    for (const auto& m : page.value) result.messages.push_back(summary_of(m));
    if (search.empty()) {
        result.total_count = page.count.value_or(static_cast<std::int64_t>(page.value.size()));
        result.has_more = page.next_link.has_value();
    } else if (page.next_link) {
        result.total_count = -1;
        result.has_more = true;
    } else {
        result.total_count = static_cast<std::int64_t>(page.value.size());
    }
    result.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    log::info(mail_module, fmt::format("Unified search complete: {} returned in {}ms", result.messages.size(), result.elapsed_ms));
    return result;
}

}  // namespace lumora::graph
