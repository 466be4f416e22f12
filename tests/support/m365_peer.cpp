/*
 * Plays an in-memory Microsoft 365 account on a GraphPeer's server: mail, chats, team channels and
 * OneNote content that a test fills and changes while a client reads it as Graph JSON. The
 * constructor registers GET routes whose handlers share one State with the public methods, under
 * one mutex, so a change shows in the next answer. A request passes the token check, then the
 * test's hook, then its handler, which picks the matching items and usually cuts them into a page.
 * Scripted faults and removals are tied to page numbers, so a test can disturb a listing midway.
 */
#include "support/m365_peer.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace testing_support {

namespace {

using nlohmann::json;

// The value of `name` in a query ("$skip=50&$top=50"), or empty.
std::string query_value(const std::string& query, std::string_view name) {
    // Walks the '&'-separated pairs and returns the first match, still percent-encoded; callers
    // decode what they need.
    std::size_t at = 0;
    while (at < query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view pair(query.data() + at, end - at);
        // The '=' must follow the name directly, otherwise asking for "$skip" would also match
        // "$skiptoken=50".
        if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
            return std::string(pair.substr(name.size() + 1));
        }
        at = end + 1;
    }
    return {};
}

// Reads an unsigned decimal. Empty text or a single non-digit gives the fallback for the whole
// value, so "12a" is not read as 12.
std::size_t number_or(const std::string& text, std::size_t fallback) {
    if (text.empty()) return fallback;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

json recipient(const std::string& name, const std::string& address) {
    json inner = {{"address", address}};
    // The name key is left out, not sent empty, when the script gives no name.
    if (!name.empty()) inner["name"] = name;
    return json{{"emailAddress", inner}};
}

// Builds the Graph form of a mail, used for both folder listings and single reads. `version`
// drives changeKey and lastModifiedDateTime, so a client sees an edit by either: version 2 of mail
// "m1" gives "ck-m1-2" and 10:00:02. The modulo keeps the seconds within 00 to 59.
json mail_json(const ScriptedMail& m) {
    json to = json::array();
    for (const auto& [name, address] : m.to) to.push_back(recipient(name, address));
    return json{{"id", m.id},
                {"subject", m.subject},
                {"bodyPreview", m.subject},
                {"body", {{"contentType", "html"}, {"content", m.body_html}}},
                {"from", recipient(m.from_name, m.from_address)},
                {"toRecipients", to},
                {"ccRecipients", json::array()},
                {"receivedDateTime", m.received},
                {"hasAttachments", false},
                {"importance", "normal"},
                {"isRead", m.is_read},
                {"webLink", "https://outlook.example/" + m.id},
                {"changeKey", fmt::format("ck-{}-{}", m.id, m.version)},
                {"lastModifiedDateTime", fmt::format("2026-12-01T10:00:{:02}Z", m.version % 60)}};
}

// Builds the Graph form of a chat or channel message. lastModifiedDateTime is present only once
// the script set it, so a client must cope with its absence.
json teams_message_json(const ScriptedTeamsMessage& m) {
    json out = {{"id", m.id},
                {"from", {{"user", {{"id", "u-" + m.from_name}, {"displayName", m.from_name}}}}},
                {"body", {{"contentType", "html"}, {"content", m.body_html}}},
                {"createdDateTime", m.created},
                {"webUrl", "https://teams.example/" + m.id}};
    if (m.last_modified) out["lastModifiedDateTime"] = *m.last_modified;
    // A deleted message keeps its id, sender and times but loses its text: the body built above is
    // replaced by an empty one, while the State still holds the scripted text.
    if (m.deleted) {
        out["deletedDateTime"] = *m.deleted;
        out["body"] = {{"contentType", "html"}, {"content", ""}};
    }
    return out;
}

// The bounds of "lastModifiedDateTime gt <a> and lastModifiedDateTime lt|le <b>" (either part alone,
// percent-encoded as sent): {a, b, whether b itself is in}, empty where absent. Scripted times are whole seconds in
// UTC, so their texts order as times.
struct ModifiedRange {
    // The lower bound is always exclusive, as only "gt" is looked for.
    std::string after;
    std::string before;
    bool before_inclusive = false;
};

// Decodes the filter first and then searches it for each operator, so the order of the two
// conditions does not matter. A filter without a known condition gives empty bounds, which the
// chat handler takes as no limit.
ModifiedRange modified_range(std::string filter) {
    std::string decoded;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        // Turns "%3A" into ':' and steps over its two digits; the loop's own increment passes the
        // '%'. A '%' without two characters after it is copied as it stands.
        if (filter[i] == '%' && i + 2 < filter.size()) {
            decoded += static_cast<char>(std::stoi(filter.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += filter[i] == '+' ? ' ' : filter[i];
        }
    }
    // Returns the word after "lastModifiedDateTime <op> ". For "lastModifiedDateTime gt
    // 2026-01-01T00:00:00Z and …" and op "gt" that is 2026-01-01T00:00:00Z; when no space follows,
    // substr runs to the end of the text.
    const auto bound = [&](std::string_view op) {
        const std::string marker = fmt::format("lastModifiedDateTime {} ", op);
        const auto at = decoded.find(marker);
        if (at == std::string::npos) return std::string();
        const auto start = at + marker.size();
        return decoded.substr(start, decoded.find(' ', start) - start);
    };
    // "le" is tried first and wins over "lt", because the result has room for one upper bound.
    const std::string at_or_before = bound("le");
    if (!at_or_before.empty()) return {bound("gt"), at_or_before, true};
    return {bound("gt"), bound("lt"), false};
}

ScriptedResponse unauthorised() {
    return ScriptedResponse::json(odata_error("InvalidAuthenticationToken", "Access token is empty."), 401);
}

}  // namespace

// Everything the handlers and the scripting methods share. The routes hold it by shared_ptr, so it
// outlives the M365Peer for as long as they exist. Its own methods take no lock and expect the
// caller to hold `mutex`.
struct M365Peer::State {
    std::mutex mutex;
    // Guards `before_answer` alone. It is apart from `mutex` so that the hook can be fetched and
    // run without the account data being locked.
    std::mutex hook_mutex;
    std::function<void(const RecordedRequest&)> before_answer;
    std::string token;
    std::string base;  // ends in /v1.0
    // Pairs of id and display name, in the order added, which is also the order listed.
    std::vector<std::pair<std::string, std::string>> folders;
    std::map<std::string, std::string> folder_roles;  // well-known name → folder id
    // Keyed by mail id, so mails received at the same time are listed in id order.
    std::map<std::string, ScriptedMail> mails;
    // Mails removed once a folder's listing served so many pages: folder → (pages, ids).
    std::map<std::string, std::pair<std::size_t, std::vector<std::string>>> removed_after;
    // Listing requests counted since the folder's last unbounded one; it numbers the pages of a
    // listing that moves on by received time, which carries no page number of its own.
    std::map<std::string, std::size_t> pages_served;
    std::map<std::string, std::pair<int, std::size_t>> failing;  // folder → status, from page
    struct PageFault {
        int status = 0;
        std::size_t page = 0;
        std::size_t served = 0;  // normal answers of that page left before the fault
    };
    // One map for chats and channels, as with `conversations`, so a chat and a channel must not
    // share an id.
    std::map<std::string, PageFault> conversation_faults;  // chat or channel → its one fault to come

    // The scripted fault of this conversation's page, once: its answer, or none.
    std::optional<ScriptedResponse> conversation_fault(const std::string& conversation, const RecordedRequest& request) {
        const auto found = conversation_faults.find(conversation);
        if (found == conversation_faults.end()) return std::nullopt;
        const std::size_t start = number_or(query_value(request.query, "$skiptoken"), 0);
        if (start / page_size != found->second.page) return std::nullopt;
        // With served = 1 the first request for the page is answered normally, the second gets the
        // fault, and a third succeeds again.
        if (found->second.served > 0) {
            --found->second.served;
            return std::nullopt;
        }
        // The status is copied before the erase, which ends the life of the entry `found` points
        // to. Erasing it is what lets a retry succeed.
        const int status = found->second.status;
        conversation_faults.erase(found);
        return ScriptedResponse::json(odata_error("ServiceUnavailable", "Try again later."), status);
    }
    // A chat without a topic keeps nullopt, which the listing sends as an explicit null.
    // `last_updated` is what the script gave; adding messages does not move it.
    struct ChatInfo {
        std::string id, type;
        std::optional<std::string> topic;
        std::string last_updated;
        std::vector<std::string> members;
    };
    std::vector<ChatInfo> chats;
    std::vector<std::pair<std::string, std::string>> teams;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> channels;  // team → (id, name)
    std::map<std::string, std::vector<ScriptedTeamsMessage>> conversations;            // chat or channel → messages
    // Items per page for everything paged through page_of. It must stay above zero, since
    // conversation_fault divides by it.
    std::size_t page_size = 50;
    std::vector<std::pair<std::string, std::string>> notebooks;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections;  // notebook → (id, name)
    // `section` is the id of the owning section. Pages sit in one flat list and refer to their
    // section by id, so moving a section to another notebook takes its pages along without
    // touching them.
    struct PageInfo {
        std::string id, section, title, html, modified;
    };
    std::vector<PageInfo> pages;

    // A page of `items` from the `$skiptoken` of the request, with a next link while more remain; the next link
    // keeps the request's `$filter` and `$orderby`, as Graph's own links carry them.
    ScriptedResponse page_of(const json& items, const RecordedRequest& request, std::size_t size) {
        const std::size_t start = number_or(query_value(request.query, "$skiptoken"), 0);
        json value = json::array();
        for (std::size_t i = start; i < items.size() && i < start + size; ++i) value.push_back(items[i]);
        json body = {{"value", value}};
        if (start + size < items.size()) {
            // The offset counts within the filtered list, so dropping $filter from the link would
            // make the next page start at the wrong item. The values go back encoded as they came.
            std::string kept;
            for (const std::string_view name : {"$orderby", "$filter"}) {
                if (auto v = query_value(request.query, name); !v.empty()) kept += fmt::format("&{}={}", name, v);
            }
            // substr(5) cuts "/v1.0" from the path because `base` already ends with it:
            // "/v1.0/me/chats" adds just "/me/chats".
            body["@odata.nextLink"] =
                fmt::format("{}{}?$skiptoken={}{}", base, request.path.substr(5), start + size, kept);
        }
        return ScriptedResponse::json(body.dump());
    }

    // Returns a sorted copy, so the stored list keeps its script order. A message counts by its
    // last change, or by its creation when it was never changed; equal times stay in the order
    // added. An unknown conversation gives an empty list.
    std::vector<ScriptedTeamsMessage> newest_first(const std::string& conversation) {
        auto list = conversations[conversation];
        const auto changed = [](const ScriptedTeamsMessage& m) -> const std::string& {
            return m.last_modified ? *m.last_modified : m.created;
        };
        std::stable_sort(list.begin(), list.end(),
                         [&](const auto& a, const auto& b) { return changed(a) > changed(b); });
        return list;
    }
};

// Replaces the earlier hook; an empty function removes it. A request that has already fetched the
// old hook still runs that one.
void M365Peer::before_answer(std::function<void(const RecordedRequest&)> hook) {
    std::lock_guard lock(state_->hook_mutex);
    state_->before_answer = std::move(hook);
}

// Token and base address are copied here once, so the GraphPeer must have both before this object
// is built.
M365Peer::M365Peer(GraphPeer& peer) : state_(std::make_shared<State>()) {
    state_->token = peer.token();
    state_->base = peer.base_url();
    auto& server = peer.server();
    // Wraps a handler with the steps common to all routes. Capturing `state` by value keeps it
    // alive for the routes; the handler itself receives a State& with `mutex` held and so must not
    // call a public method of M365Peer, which would lock the same mutex again.
    auto guarded = [state = state_](auto handler) {
        return [state, handler](const RecordedRequest& request) -> ScriptedResponse {
            // Checked before the hook, so a request with a missing or wrong token neither triggers
            // it nor reaches the account data.
            if (request.header("Authorization") != "Bearer " + state->token) return unauthorised();
            // The hook is copied under its lock and run with no lock held. It can therefore change
            // the account, for example with remove_mail, and the handler that follows already sees
            // the change. Overlapping requests may run it at the same time.
            std::function<void(const RecordedRequest&)> hook;
            {
                std::lock_guard lock(state->hook_mutex);
                hook = state->before_answer;
            }
            if (hook) hook(request);
            std::lock_guard lock(state->mutex);
            return handler(*state, request);
        };
    };
    server.route("GET", "/v1.0/me", guarded([](State&, const RecordedRequest&) {
                     return ScriptedResponse::json(R"({"id":"me-1","mail":"ana@example.com","displayName":"Ana","jobTitle":"Analista"})");
                 }));
    // Sends all folders in one answer, without paging. The totals are counted from the mails at
    // each request, so they follow additions and removals by themselves.
    server.route("GET", "/v1.0/me/mailFolders", guarded([](State& s, const RecordedRequest&) {
                     json value = json::array();
                     for (const auto& [id, name] : s.folders) {
                         std::size_t total = 0;
                         for (const auto& [_, m] : s.mails) total += m.folder_id == id ? 1 : 0;
                         value.push_back({{"id", id},
                                          {"displayName", name},
                                          {"totalItemCount", total},
                                          {"unreadItemCount", 0},
                                          {"childFolderCount", 0}});
                     }
                     return ScriptedResponse::json(json{{"value", value}}.dump());
                 }));
    // Serves two things by the rest of the path: without a further '/', the folder itself; with
    // one, its mail listing, whatever the last part is called.
    server.route("GET", "/v1.0/me/mailFolders/*", guarded([](State& s, const RecordedRequest& request) {
                     const std::string rest = request.path.substr(std::string("/v1.0/me/mailFolders/").size());
                     std::string folder = rest.substr(0, rest.find('/'));
                     // From here on `folder` is the real id, so failures and removals must be
                     // scripted by id; one scripted under a well-known name such as "inbox" would
                     // not be found unless that is also the id.
                     if (auto role = s.folder_roles.find(folder); role != s.folder_roles.end()) folder = role->second;
                     if (rest.find('/') == std::string::npos) {
                         // One folder, by id or well-known name.
                         for (const auto& [id, name] : s.folders) {
                             if (id == folder) return ScriptedResponse::json(json{{"id", id}, {"displayName", name}}.dump());
                         }
                         // Only the folder lookup answers 404; a listing of an unknown folder is
                         // an empty page.
                         return ScriptedResponse::json(odata_error("ErrorItemNotFound", "The specified object was not found in the store."), 404);
                     }
                     const std::size_t skip = number_or(query_value(request.query, "$skip"), 0);
                     // Ten mails per page unless asked otherwise. The minimum of 1 keeps the
                     // division that numbers the pages from dividing by zero.
                     const std::size_t top = std::max<std::size_t>(number_or(query_value(request.query, "$top"), 10), 1);
                     // "$filter=receivedDateTime le <time>" (or lt), as the listing pages by received time.
                     std::string filter = query_value(request.query, "$filter");
                     // The fixed offsets below need the blanks and colons in plain form; no other
                     // escapes are decoded here, and the hex digit must be upper case.
                     for (std::size_t at; (at = filter.find("%20")) != std::string::npos;) filter.replace(at, 3, " ");
                     for (std::size_t at; (at = filter.find("%3A")) != std::string::npos;) filter.replace(at, 3, ":");
                     std::string bound_op, bound;
                     // "receivedDateTime " is 17 characters long, so the operator sits at 17 and
                     // 18 and the time starts at 20. "receivedDateTime le 2026-01-05T10:00:00Z"
                     // gives "le" and "2026-01-05T10:00:00Z"; a size above 20 means the time is
                     // not empty.
                     if (filter.starts_with("receivedDateTime ") && filter.size() > 20) {
                         bound_op = filter.substr(17, 2);
                         bound = filter.substr(20);
                     }
                     // Pages are numbered per listing: by $skip, or in order from a listing's first (unbounded) page.
                     std::size_t& served = s.pages_served[folder];
                     // Page numbers start at 0. With $skip=20 and $top=10 the page is 2; a bounded
                     // request right after the first page is page 1. Every unbounded request
                     // restarts the count, so a removal set for after two or more pages needs a
                     // listing that moves on by bound, not by $skip.
                     if (bound_op.empty()) served = 0;
                     const std::size_t page_number = bound_op.empty() ? skip / top : served;
                     ++served;
                     // Unlike a conversation fault this one is not used up: the given page and all
                     // later ones fail until fail_folder clears it. The failed request has already
                     // been counted in `served`.
                     if (auto failing = s.failing.find(folder);
                         failing != s.failing.end() && page_number >= failing->second.second) {
                         return ScriptedResponse::json(odata_error("ServiceUnavailable", "try later"),
                                                       failing->second.first);
                     }
                     // Holds pointers into `s.mails`, so no mail may be erased until the answer
                     // has been built from them.
                     std::vector<const ScriptedMail*> list;
                     for (const auto& [_, m] : s.mails) {
                         if (m.folder_id != folder) continue;
                         if (bound_op == "le" && !(m.received <= bound)) continue;
                         if (bound_op == "lt" && !(m.received < bound)) continue;
                         list.push_back(&m);
                     }
                     // Newest first, comparing the times as text, which works as long as the
                     // script writes them all in one format.
                     std::stable_sort(list.begin(), list.end(),
                                      [](const auto* a, const auto* b) { return a->received > b->received; });
                     json value = json::array();
                     for (std::size_t i = skip; i < list.size() && i < skip + top; ++i) value.push_back(mail_json(*list[i]));
                     // The count covers all mails that match the filter, not just those on this
                     // page.
                     json body{{"@odata.count", list.size()}, {"value", value}};
                     // Runs after `body` is complete, so the page that reaches the count still
                     // shows the mails and the next request no longer finds them. The entry is
                     // dropped, making the removal happen once.
                     if (auto removal = s.removed_after.find(folder);
                         removal != s.removed_after.end() && served >= removal->second.first) {
                         for (const auto& id : removal->second.second) s.mails.erase(id);
                         s.removed_after.erase(removal);
                     }
                     return ScriptedResponse::json(body.dump());
                 }));
    server.route("GET", "/v1.0/me/messages/*", guarded([](State& s, const RecordedRequest& request) {
                     // The whole rest of the path is the id, compared as sent, so an id that a
                     // client percent-encodes would not match.
                     const std::string id = request.path.substr(std::string("/v1.0/me/messages/").size());
                     const auto found = s.mails.find(id);
                     if (found == s.mails.end()) {
                         return ScriptedResponse::json(odata_error("ErrorItemNotFound", "not found"), 404);
                     }
                     return ScriptedResponse::json(mail_json(found->second).dump());
                 }));
    // Lists the chats in the order added, not by their last update.
    server.route("GET", "/v1.0/me/chats", guarded([](State& s, const RecordedRequest& request) {
                     json items = json::array();
                     for (const auto& chat : s.chats) {
                         json c = {{"id", chat.id},
                                   {"chatType", chat.type},
                                   {"createdDateTime", "2026-01-01T00:00:00Z"},
                                   {"lastUpdatedDateTime", chat.last_updated},
                                   {"webUrl", "https://teams.example/chat/" + chat.id}};
                         c["topic"] = chat.topic ? json(*chat.topic) : json(nullptr);
                         // The newest message ($expand=lastMessagePreview; the next links keep the expansion,
                         // so every page names it).
                         const ScriptedTeamsMessage* last = nullptr;
                         // Picks the newest message by creation time, so an edit does not change
                         // which one is previewed; `>=` lets the one added later win a tie.
                         for (const auto& m : s.conversations[chat.id]) {
                             if (last == nullptr || m.created >= last->created) last = &m;
                         }
                         if (last != nullptr) {
                             c["lastMessagePreview"] = {{"id", last->id},
                                                        {"createdDateTime", last->created},
                                                        {"isDeleted", last->deleted.has_value()},
                                                        {"body", {{"contentType", "html"}, {"content", last->body_html}}}};
                         }
                         items.push_back(c);
                     }
                     return s.page_of(items, request, s.page_size);
                 }));
    // A path ending in "/members" lists the people of the chat; any other is taken as its
    // messages. Members are answered before the fault check, so a scripted fault hits message
    // pages only.
    server.route("GET", "/v1.0/me/chats/*", guarded([](State& s, const RecordedRequest& request) {
                     const std::string rest = request.path.substr(std::string("/v1.0/me/chats/").size());
                     const std::string chat = rest.substr(0, rest.find('/'));
                     json items = json::array();
                     if (rest.ends_with("/members")) {
                         for (const auto& c : s.chats) {
                             if (c.id != chat) continue;
                             for (const auto& name : c.members) {
                                 items.push_back({{"id", "m-" + name}, {"displayName", name}, {"email", name + "@example.com"}});
                             }
                         }
                         return s.page_of(items, request, s.page_size);
                     }
                     if (auto fault = s.conversation_fault(chat, request)) return std::move(*fault);
                     const auto [after, before, before_inclusive] =
                         modified_range(query_value(request.query, "$filter"));
                     // Filtered before it is sorted: a long chat is mostly outside the range asked for.
                     std::vector<const ScriptedTeamsMessage*> listed;
                     for (const auto& m : s.conversations[chat]) {
                         // The range works on the time of the last change, so an old message that
                         // was edited lately comes back to a client asking for changes since its
                         // last visit. With a lower bound of 10:00:00 a message changed exactly
                         // then is left out; at the upper bound "le" keeps it and "lt" does not.
                         const std::string& changed = m.last_modified ? *m.last_modified : m.created;
                         if (!after.empty() && changed <= after) continue;
                         if (!before.empty() && (before_inclusive ? changed > before : changed >= before)) continue;
                         listed.push_back(&m);
                     }
                     std::stable_sort(listed.begin(), listed.end(), [](const auto* a, const auto* b) {
                         return (a->last_modified ? *a->last_modified : a->created) >
                                (b->last_modified ? *b->last_modified : b->created);
                     });
                     for (const auto* m : listed) items.push_back(teams_message_json(*m));
                     return s.page_of(items, request, s.page_size);
                 }));
    // The times are constants, so renaming a notebook shows in its name but not in
    // lastModifiedDateTime. Sections, listed below, behave the same way.
    server.route("GET", "/v1.0/me/onenote/notebooks", guarded([](State& s, const RecordedRequest& request) {
                     json items = json::array();
                     for (const auto& [id, name] : s.notebooks) {
                         items.push_back({{"id", id}, {"displayName", name}, {"createdDateTime", "2026-01-01T00:00:00Z"},
                                          {"lastModifiedDateTime", "2026-01-02T00:00:00Z"}});
                     }
                     return s.page_of(items, request, s.page_size);
                 }));
    server.route("GET", "/v1.0/me/onenote/notebooks/*", guarded([](State& s, const RecordedRequest& request) {
                     const std::string rest = request.path.substr(std::string("/v1.0/me/onenote/notebooks/").size());
                     const std::string notebook = rest.substr(0, rest.find('/'));
                     json items = json::array();
                     // An unknown notebook gives an empty page, not a 404, because operator[]
                     // creates an empty list for it.
                     for (const auto& [id, name] : s.sections[notebook]) {
                         items.push_back({{"id", id}, {"displayName", name}, {"createdDateTime", "2026-01-01T00:00:00Z"},
                                          {"lastModifiedDateTime", "2026-01-02T00:00:00Z"}});
                     }
                     return s.page_of(items, request, s.page_size);
                 }));
    server.route("GET", "/v1.0/me/onenote/sections/*", guarded([](State& s, const RecordedRequest& request) {
                     const std::string rest = request.path.substr(std::string("/v1.0/me/onenote/sections/").size());
                     const std::string section = rest.substr(0, rest.find('/'));
                     json items = json::array();
                     for (const auto& p : s.pages) {
                         if (p.section != section) continue;
                         items.push_back({{"id", p.id}, {"title", p.title}, {"createdDateTime", "2026-01-01T00:00:00Z"},
                                          {"lastModifiedDateTime", p.modified},
                                          {"links", {{"oneNoteWebUrl", {{"href", "https://onenote.example/" + p.id}}}}}});
                     }
                     return s.page_of(items, request, s.page_size);
                 }));
    server.route("GET", "/v1.0/me/onenote/pages/*", guarded([](State& s, const RecordedRequest& request) {
                     const std::string rest = request.path.substr(std::string("/v1.0/me/onenote/pages/").size());
                     const std::string page = rest.substr(0, rest.find('/'));
                     for (const auto& p : s.pages) {
                         if (p.id == page) {
                             auto answer = ScriptedResponse::text(p.html);
                             // Page content is the one answer sent as HTML instead of JSON; text()
                             // alone would leave it as plain text.
                             answer.content_type = "text/html";
                             return answer;
                         }
                     }
                     return ScriptedResponse::json(odata_error("itemNotFound", "no page"), 404);
                 }));
    server.route("GET", "/v1.0/me/joinedTeams", guarded([](State& s, const RecordedRequest& request) {
                     json items = json::array();
                     for (const auto& [id, name] : s.teams) items.push_back({{"id", id}, {"displayName", name}});
                     return s.page_of(items, request, s.page_size);
                 }));
    server.route("GET", "/v1.0/teams/*", guarded([](State& s, const RecordedRequest& request) {
                     // /v1.0/teams/{team}/channels[/{channel}/messages]
                     const std::string rest = request.path.substr(std::string("/v1.0/teams/").size());
                     const std::string team = rest.substr(0, rest.find('/'));
                     json items = json::array();
                     if (rest.ends_with("/channels")) {
                         for (const auto& [id, name] : s.channels[team]) items.push_back({{"id", id}, {"displayName", name}});
                         return s.page_of(items, request, s.page_size);
                     }
                     // Skips the team and "/channels/": in "t1/channels/c1/messages" that is 2 +
                     // 10 characters, leaving "c1/messages" and so the channel "c1". The literal
                     // must follow the team id for the offset to fit.
                     const std::string after = rest.substr(team.size() + std::string("/channels/").size());
                     const std::string channel = after.substr(0, after.find('/'));
                     if (auto fault = s.conversation_fault(channel, request)) return std::move(*fault);
                     // $filter is not applied here as it is for chats: the whole channel is
                     // listed, newest change first.
                     for (const auto& m : s.newest_first(channel)) items.push_back(teams_message_json(m));
                     return s.page_of(items, request, s.page_size);
                 }));
}

void M365Peer::add_folder(std::string id, std::string display_name, std::optional<std::string> role) {
    std::lock_guard lock(state_->mutex);
    // The id is copied into the roles before the next line moves it away; the other way round the
    // role would point to an emptied string.
    if (role) state_->folder_roles[*role] = id;
    state_->folders.emplace_back(std::move(id), std::move(display_name));
}

// Counts pages from now on, and replaces a removal still pending for the folder. With pages = 2,
// the first page and the first bounded one are answered in full, and the mails vanish right after
// the second.
void M365Peer::remove_mails_after_pages(const std::string& folder_id, std::size_t pages,
                                        std::vector<std::string> mail_ids) {
    std::lock_guard lock(state_->mutex);
    state_->pages_served[folder_id] = 0;
    state_->removed_after[folder_id] = {pages, std::move(mail_ids)};
}

// The id and any well-known name stay as they are; an unknown id changes nothing.
void M365Peer::rename_folder(const std::string& id, std::string display_name) {
    std::lock_guard lock(state_->mutex);
    for (auto& [folder, name] : state_->folders) {
        if (folder == id) name = display_name;
    }
}

void M365Peer::add_mail(ScriptedMail mail) {
    std::lock_guard lock(state_->mutex);
    const std::string id = mail.id;
    // A mail with an id already present is replaced whole, its version included.
    state_->mails[id] = std::move(mail);
}

void M365Peer::remove_mail(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    state_->mails.erase(id);
}

void M365Peer::edit_mail(const std::string& id, std::string subject, std::string body_html) {
    std::lock_guard lock(state_->mutex);
    // at() throws std::out_of_range for an unknown id, so a misspelt id fails the test instead of
    // creating a mail.
    auto& mail = state_->mails.at(id);
    mail.subject = std::move(subject);
    mail.body_html = std::move(body_html);
    // The new version is what makes the edit visible in changeKey; the received time stays, so the
    // mail keeps its place in the listing.
    ++mail.version;
}

// Affects the mail listing of the folder, not the lookup of the folder itself. `from_page` counts
// from 0, so 0 fails the listing at once; no status lifts the failure.
void M365Peer::fail_folder(const std::string& folder_id, std::optional<int> status, std::size_t from_page) {
    std::lock_guard lock(state_->mutex);
    if (status) {
        state_->failing[folder_id] = {*status, from_page};
    } else {
        state_->failing.erase(folder_id);
    }
}

void M365Peer::add_chat(std::string id, std::string chat_type, std::optional<std::string> topic,
                        std::string last_updated, std::vector<std::string> member_names) {
    std::lock_guard lock(state_->mutex);
    // Handlers page by the State's own copy, which is refreshed only here and in add_team, so a
    // changed page_size takes effect with the next such call.
    state_->page_size = page_size;
    state_->chats.push_back({std::move(id), std::move(chat_type), std::move(topic), std::move(last_updated),
                             std::move(member_names)});
}

void M365Peer::add_chat_message(const std::string& chat_id, ScriptedTeamsMessage message) {
    std::lock_guard lock(state_->mutex);
    // The chat need not have been added yet: its messages can be read by id, though the chat list
    // shows it only after add_chat.
    state_->conversations[chat_id].push_back(std::move(message));
}

// `page` counts from 0 in units of the page size. A conversation holds one pending fault, so a
// second call replaces the first.
void M365Peer::fail_conversation_page_once(const std::string& conversation_id, int status, std::size_t page,
                                           std::size_t served) {
    std::lock_guard lock(state_->mutex);
    state_->conversation_faults[conversation_id] = {status, page, served};
}

void M365Peer::move_section(const std::string& id, const std::string& to_notebook) {
    std::lock_guard lock(state_->mutex);
    std::optional<std::pair<std::string, std::string>> moved;
    for (auto& [notebook, sections] : state_->sections) {
        for (auto it = sections.begin(); it != sections.end(); ++it) {
            if (it->first != id) continue;
            moved = *it;
            sections.erase(it);
            // The erase invalidates `it`, so the inner loop has to end here.
            break;
        }
    }
    // Inserted after the search, since a section added to a notebook not yet visited would be
    // found and moved again. An unknown id moves nothing.
    if (moved) state_->sections[to_notebook].push_back(std::move(*moved));
}

void M365Peer::add_team(std::string id, std::string display_name) {
    std::lock_guard lock(state_->mutex);
    state_->page_size = page_size;
    state_->teams.emplace_back(std::move(id), std::move(display_name));
}

void M365Peer::add_channel(const std::string& team_id, std::string id, std::string display_name) {
    std::lock_guard lock(state_->mutex);
    state_->channels[team_id].emplace_back(std::move(id), std::move(display_name));
}

void M365Peer::add_channel_message(const std::string& channel_id, ScriptedTeamsMessage message) {
    std::lock_guard lock(state_->mutex);
    state_->conversations[channel_id].push_back(std::move(message));
}

void M365Peer::add_notebook(std::string id, std::string display_name) {
    std::lock_guard lock(state_->mutex);
    state_->notebooks.emplace_back(std::move(id), std::move(display_name));
}

// The notebook is not checked; sections of one that was never added can be read by its id but its
// notebook is not listed.
void M365Peer::add_section(const std::string& notebook_id, std::string id, std::string display_name) {
    std::lock_guard lock(state_->mutex);
    state_->sections[notebook_id].emplace_back(std::move(id), std::move(display_name));
}

void M365Peer::add_page(const std::string& section_id, std::string id, std::string title, std::string html,
                        std::string last_modified) {
    std::lock_guard lock(state_->mutex);
    state_->pages.push_back({std::move(id), section_id, std::move(title), std::move(html), std::move(last_modified)});
}

void M365Peer::remove_page(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    // Afterwards the page is missing from its section's list, and reading its content answers 404.
    std::erase_if(state_->pages, [&](const auto& p) { return p.id == id; });
}

void M365Peer::remove_section(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    for (auto& [notebook, sections] : state_->sections) {
        std::erase_if(sections, [&](const auto& section) { return section.first == id; });
    }
    // Pages are found by section id, not through the notebook, so without this they would still be
    // served after their section is gone.
    std::erase_if(state_->pages, [&](const auto& p) { return p.section == id; });
}

void M365Peer::remove_notebook(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->notebooks, [&](const auto& notebook) { return notebook.first == id; });
    // The section list is what leads to the pages, so it is used here before being erased below.
    for (const auto& section : state_->sections[id]) {
        std::erase_if(state_->pages, [&](const auto& p) { return p.section == section.first; });
    }
    state_->sections.erase(id);
}

// Notebooks and sections are searched with the same id, so one shared by both would rename both.
// Page titles are not touched.
void M365Peer::rename_onenote(const std::string& id, std::string display_name) {
    std::lock_guard lock(state_->mutex);
    for (auto& notebook : state_->notebooks) {
        if (notebook.first == id) notebook.second = display_name;
    }
    for (auto& [notebook, sections] : state_->sections) {
        for (auto& section : sections) {
            if (section.first == id) section.second = display_name;
        }
    }
}

void M365Peer::remove_chat(const std::string& chat_id) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->chats, [&](const auto& chat) { return chat.id == chat_id; });
    // A later request for the chat's messages answers an empty page, not an error.
    state_->conversations.erase(chat_id);
}

// Searches all chats and channels, as the caller names no conversation; a message id used in two
// of them is edited in both. The strings are copied for that reason, not moved.
void M365Peer::edit_message(const std::string& message_id, std::string body_html, std::string last_modified) {
    std::lock_guard lock(state_->mutex);
    for (auto& [_, list] : state_->conversations) {
        for (auto& m : list) {
            if (m.id != message_id) continue;
            m.body_html = body_html;
            // The new change time lifts the message to its new place in the listings and into a
            // range asked for by change time; its creation time stays.
            m.last_modified = last_modified;
        }
    }
}

}  // namespace testing_support

namespace testing_support {

// Offers two kinds of deletion. Without a time the message disappears from the listing with no
// trace; with one it stays as a marker that carries the deletion time and an empty body.
void M365Peer::delete_message(const std::string& conversation_id, const std::string& message_id,
                              std::optional<std::string> deleted_at) {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->conversations[conversation_id];
    if (!deleted_at) {
        std::erase_if(list, [&](const auto& m) { return m.id == message_id; });
        return;
    }
    for (auto& m : list) {
        if (m.id != message_id) continue;
        m.deleted = deleted_at;
        // Also counts as a change, so a client that asks only for messages changed since its last
        // visit gets the marker.
        m.last_modified = deleted_at;
    }
}

}  // namespace testing_support
