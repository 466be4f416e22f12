// M365Peer: a scripted mailbox and Teams tenant served by a GraphPeer, for the tests and benchmarks of the Microsoft
// 365 synchronisation and tools. Mail folders page their messages newest first by $skip/$top (with @odata.count),
// optionally under "$filter=receivedDateTime le|lt <time>", and answer their well-known names; full messages answer by id, chats, teams and channels list their messages newest first and page with next links.
// Chat messages answer "$filter=lastModifiedDateTime gt <a> and lastModifiedDateTime lt <b>" (either bound alone).
// The script may change between runs (mails removed, messages edited or deleted) and folders may be made to fail.
// Chats and channels may hold messages with the same id, as Graph numbers them by their time in milliseconds.
// The chat listing names each chat's newest message (lastMessagePreview, as the expansion the client asks for).
//
// Thread-safety: every member may be called from any thread while requests are served.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/graph_peer.h"

namespace testing_support {

struct ScriptedMail {
    std::string id;
    std::string folder_id;
    std::string subject;
    std::string from_name;
    std::string from_address;
    std::vector<std::pair<std::string, std::string>> to;  // name (may be empty: no name sent), address
    std::string body_html;
    std::string received;  // RFC 3339, e.g. "2026-12-01T10:00:00Z"
    bool is_read = true;
    int version = 1;  // sent as the message's changeKey and lastModifiedDateTime; raised by every edit
};

struct ScriptedTeamsMessage {
    std::string id;
    std::string from_name;
    std::string body_html;
    std::string created;
    std::optional<std::string> last_modified;
    std::optional<std::string> deleted;  // deletedDateTime: listed with an empty body, as Graph lists such messages
};

class M365Peer {
public:
    explicit M365Peer(GraphPeer& peer);

    // Called with each authorised request before it is answered, outside the peer's lock (a test holds a run in
    // flight there); empty: none.
    void before_answer(std::function<void(const RecordedRequest&)> hook);

    // ---- Mail
    // `role`: the well-known name the folder also answers to ("inbox", "sentitems", "drafts", "deleteditems",
    // "junkemail", "archive"); every other name of /me/mailFolders/{name} is 404.
    void add_folder(std::string id, std::string display_name, std::optional<std::string> role = {});
    // Once `pages` message pages of the folder were served (from now), the mails are gone: mail leaving a folder's
    // top while it is listed.
    void remove_mails_after_pages(const std::string& folder_id, std::size_t pages, std::vector<std::string> mail_ids);
    // The folder is listed under another name from now on.
    void rename_folder(const std::string& id, std::string display_name);
    void add_mail(ScriptedMail mail);
    void remove_mail(const std::string& id);
    // The mail's subject and body changed (its change key moves on).
    void edit_mail(const std::string& id, std::string subject, std::string body_html);
    // The folder's message pages answer `status` from the `from_page`-th page (0-based) on; nullopt heals it.
    void fail_folder(const std::string& folder_id, std::optional<int> status, std::size_t from_page = 0);

    // ---- Teams
    void add_chat(std::string id, std::string chat_type, std::optional<std::string> topic,
                  std::string last_updated = "2026-12-01T10:00:00Z", std::vector<std::string> member_names = {});
    void add_chat_message(const std::string& chat_id, ScriptedTeamsMessage message);
    void add_team(std::string id, std::string display_name);
    void add_channel(const std::string& team_id, std::string id, std::string display_name);
    void add_channel_message(const std::string& channel_id, ScriptedTeamsMessage message);
    void edit_message(const std::string& message_id, std::string body_html, std::string last_modified);
    // The chat is no longer listed (the user left it, or it was deleted).
    void remove_chat(const std::string& chat_id);
    // The message of that chat or channel deleted by its sender (still listed, with `deletedDateTime`) or, without
    // a time, removed for good (no longer listed).
    void delete_message(const std::string& conversation_id, const std::string& message_id,
                        std::optional<std::string> deleted_at);
    // Page `page` (from 0) of the chat's or channel's message listing answers `status` once, after `served` answers
    // of that page went out normally.
    void fail_conversation_page_once(const std::string& conversation_id, int status, std::size_t page = 0,
                                     std::size_t served = 0);

    // ---- OneNote
    void add_notebook(std::string id, std::string display_name);
    void add_section(const std::string& notebook_id, std::string id, std::string display_name);
    void add_page(const std::string& section_id, std::string id, std::string title, std::string html,
                  std::string last_modified);
    void remove_page(const std::string& id);
    // The notebook or section with that id is listed under another name from now on.
    void rename_onenote(const std::string& id, std::string display_name);
    // The section is listed under another notebook from now on, with its pages.
    void move_section(const std::string& id, const std::string& to_notebook);
    // The section or notebook is gone with everything in it.
    void remove_section(const std::string& id);
    void remove_notebook(const std::string& id);

    std::size_t page_size = 50;  // for chats, teams and message listings

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
