// The Microsoft 365 item kinds: embedding texts, metadata, titles and the rebuilding of stored rows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/text/time_format.h"
#include "sync/m365/drive_note_items.h"
#include "sync/m365/email_item.h"
#include "sync/m365/item_text.h"
#include "sync/m365/teams_items.h"
#include "sync/sync_contract.h"

namespace {

using namespace lumora::sync;

// For literals known to be valid only: the parse result is dereferenced without a check, so a
// malformed time has no defined outcome and does not show up as a clean test failure.
TimePoint at(std::string_view text) { return *core::parse_rfc3339(text); }

// Keeps the object's own iteration order, so comparing the result with a list checks the order of
// the keys as well as their names.
std::vector<std::string> keys_of(const core::Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, _] : object.items()) keys.push_back(key);
    return keys;
}

// Tags go first and entities are decoded afterwards: in "x &amp;lt; y" the decoded "<" survives,
// whereas decoding first would make it open a tag and swallow the rest. The ampersand is decoded
// before "&lt;", which is why the doubly escaped form ends as a plain "<".
TEST(StripHtmlMarkup, CleansBodiesToOneLine) {
    // Odd markup has fixed results too: a stray ">" is dropped, an unclosed "<" takes everything
    // after it ("a < b y c" gives "a"), and "&apos;" stays as written while "&#39;" is decoded. A
    // tag counts as a word break, so adjacent divs do not run together.
    const struct {
        std::string_view html;
        std::string_view text;
    } cases[] = {
        {"<p>Hola&nbsp;<b>mundo</b></p><p>Adiós</p>", "Hola mundo Adiós"},
        {"x &amp;lt; y", "x < y"},
        {"a > b", "a b"},
        {"a < b y c", "a"},
        {"<div>uno</div><div>dos</div>", "uno dos"},
        {"<p> </p>\n<br/>", ""},
        {"&apos;&#39;&quot;", "&apos;'\""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_html_markup(c.html), c.text) << c.html;
}

// The first name contains "; ", the separator of the joined form. Stored that way it would come
// back as two recipients, so the JSON array is what keeps the round trip exact.
TEST(Recipients, StoredAsJsonArrayAndReadFromBothForms) {
    const std::vector<std::string> list = {"Vaz; hija <v@example.com>", "b@example.com"};
    const std::string stored = recipients_to_stored(list);
    EXPECT_EQ(stored, R"(["Vaz; hija <v@example.com>","b@example.com"])");
    EXPECT_EQ(recipients_from_stored(stored), list);
    // The older "; "-joined form and odd inputs.
    EXPECT_EQ(recipients_from_stored(std::string("a@x.com; Bo <b@x.com>")),
              (std::vector<std::string>{"a@x.com", "Bo <b@x.com>"}));
    // Empty text and null both mean no recipients, not a list holding one empty string.
    EXPECT_EQ(recipients_from_stored(std::string("")), std::vector<std::string>{});
    EXPECT_EQ(recipients_from_stored(std::nullopt), std::vector<std::string>{});
    // An array whose elements are not strings is not taken as the JSON form. The text is then read
    // as the joined form, and having no "; " in it, it becomes a single recipient.
    EXPECT_EQ(recipients_from_stored(std::string("[1,2]")), (std::vector<std::string>{"[1,2]"}));
}

// The sender has a name but no address, and fields such as web_link and change_key are left at
// their defaults; the tests change single fields from here.
EmailItem sample_mail() {
    EmailItem item;
    item.common_record.key = "M1";
    item.common_record.created_at = item.common_record.modified_at = at("2026-03-05T07:08:09.750Z");
    item.common_record.source_type = lumora::store::SourceType::Email;
    item.folder_id = "F1";
    item.folder_name = "Bandeja de entrada";
    item.subject = "Re: plan";
    item.from_name = "Vaz";
    item.to_recipients = {"ana@example.com"};
    item.body_content = "ok";
    return item;
}

// The first half checks a filled mail, the second the same mail with its parts emptied, to show
// which parts vanish and which get a substitute.
TEST(EmailItem, TextTitleMetadataAndReference) {
    EmailItem item = sample_mail();
    EXPECT_EQ(*item.embedding_text(), "Asunto: Re: plan\n\nDe: Vaz\n\nPara: ana@example.com\n\nCarpeta: Bandeja de entrada\n\nok");
    EXPECT_EQ(item.title(), "Re: plan");
    EXPECT_EQ(item.source_ref(), "email:M1");
    const auto metadata = item.metadata_json();
    // The full list is compared, so adding, renaming or dropping a metadata key breaks this test.
    // Fields the sample never sets still have their key.
    EXPECT_EQ(keys_of(metadata), (std::vector<std::string>{"body_content", "body_preview", "cc_recipients",
                                                           "change_key", "deleted_locally", "folder_id", "folder_name", "from_email",
                                                           "from_name", "has_attachments", "ignored", "importance",
                                                           "is_read", "message_id", "received_datetime", "subject",
                                                           "to_recipients", "web_link"}));
    // Times are written with "+00:00" in place of "Z", and the milliseconds are kept.
    EXPECT_EQ(metadata["received_datetime"], "2026-03-05T07:08:09.750+00:00");
    // The value is a string that contains JSON, the same form as the stored column, not a nested
    // array.
    EXPECT_EQ(metadata["to_recipients"], R"(["ana@example.com"])");

    // Without a name the sender line falls back to the address. Empty subject and recipients lose
    // their whole line, and a body that strips to nothing adds no trailing block.
    item.subject.clear();
    item.from_name.reset();
    item.from_email = "vaz@example.com";
    item.to_recipients.clear();
    item.body_content = "<p> </p>";
    // The placeholder belongs to the title alone: the embedding text omits the subject and the
    // metadata keeps it empty.
    EXPECT_EQ(item.title(), "(Sin asunto)");
    EXPECT_EQ(*item.embedding_text(), "De: vaz@example.com\n\nCarpeta: Bandeja de entrada");
    EXPECT_EQ(item.metadata_json()["subject"], "");
}

// One row carries both recipient forms, joined text in one column and a JSON array in the other,
// since the form is recognised per value and not per row.
TEST(EmailItem, RebuiltFromRowsOfBothRecipientForms) {
    EmailRow row;
    row.id = 7;
    row.message_id = "M7";
    row.to_recipients = "a@x.com; b@x.com";
    row.cc_recipients = R"(["c; d <c@x.com>"])";
    row.received_datetime = "2026-03-05T09:00:00+02:00";
    row.folder_id = "F";
    row.include_in_rag = false;
    auto item = email_item_from_row(row);
    ASSERT_TRUE(item) << item.error().message();
    // Despite its name, this field carries the id of the stored row (7), not a yes/no flag.
    EXPECT_EQ(item->common_record.is_update, 7);
    EXPECT_EQ(item->common_record.location, "Email:F");
    // The column and the field have opposite senses: include_in_rag false becomes ignored true.
    EXPECT_TRUE(item->common_record.ignored);
    // The offset is applied on reading: 09:00 at +02:00 is 07:00 UTC.
    EXPECT_EQ(item->common_record.created_at, at("2026-03-05T07:00:00Z"));
    EXPECT_EQ(item->to_recipients, (std::vector<std::string>{"a@x.com", "b@x.com"}));
    EXPECT_EQ(item->cc_recipients, (std::vector<std::string>{"c; d <c@x.com>"}));
    EXPECT_EQ(item->importance, "normal");

    // A date without a time is refused, and the error names the column so that the bad row can be
    // traced.
    row.received_datetime = "2026-03-05";
    auto bad = email_item_from_row(row);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(SyncError::Parse));
    EXPECT_TRUE(bad.error().message().starts_with("parse error: invalid received_datetime: ")) << bad.error().message();
}

TEST(TeamsItems, ChatTexts) {
    TeamsChatItem chat;
    chat.common_record.key = "C";
    chat.chat_type = "group";
    chat.topic = "Proyecto";
    chat.member_count = 3;
    chat.members_json = R"(["Vaz","Zuze","Eva"])";
    EXPECT_EQ(*chat.embedding_text(), "Chat: Proyecto\nType: Group chat\nMembers: 3\nParticipants: Vaz, Zuze, Eva");
    EXPECT_EQ(chat.source_ref(), "teams_chat:C");

    // A missing or empty topic gives no "Chat:" line. "Chat con Vaz" is left out as well while
    // "Chatear" is kept, so beginning with "Chat" is not enough to drop a topic. Types match by
    // exact case: "OneOnOne" is unknown and is printed as it stands. Members that are empty, not
    // strings or not JSON give no participants line.
    const struct {
        std::optional<std::string> topic;
        std::string type;
        std::optional<std::string> members;
        std::string_view text;
    } cases[] = {
        {std::nullopt, "oneOnOne", std::nullopt, "Type: One-on-one conversation"},
        {"Chat con Vaz", "meeting", "[]", "Type: Meeting chat"},
        {"Chatear", "OneOnOne", "[1,2]", "Chat: Chatear\nType: OneOnOne"},
        {"", "unknownFutureValue", "no json", "Type: unknownFutureValue"},
    };
    for (const auto& c : cases) {
        TeamsChatItem item;
        item.topic = c.topic;
        item.chat_type = c.type;
        item.members_json = c.members;
        EXPECT_EQ(*item.embedding_text(), c.text);
    }
    // Only an absent topic gets the default title; a topic that is present but empty is returned
    // as it is.
    TeamsChatItem untitled;
    EXPECT_EQ(untitled.title(), "Teams Chat");
    untitled.topic = "";
    EXPECT_EQ(untitled.title(), "");
}

TEST(TeamsItems, MessageTextAndMetadata) {
    TeamsMessageItem message;
    message.common_record.key = "M";
    message.common_record.created_at = message.common_record.modified_at = at("2026-01-02T03:04:05Z");
    message.is_channel = true;
    message.source_id = "CH";
    message.from_user_name = "Vaz";
    message.body_content = "<p>Hola equipo</p>";
    EXPECT_EQ(*message.embedding_text(), "From: Vaz\n\nHola equipo");
    EXPECT_EQ(message.title(), "Teams Message");
    EXPECT_EQ(message.source_ref(), "teams_msg:M");
    const auto metadata = message.metadata_json();
    EXPECT_EQ(metadata["source_type"], "channel");
    EXPECT_EQ(metadata["created_date_time"], "2026-01-02T03:04:05+00:00");
    // Just the two ends of the key list are checked here, unlike the full comparison for mails.
    EXPECT_EQ(keys_of(metadata).front(), "body_content");
    EXPECT_EQ(keys_of(metadata).back(), "web_url");

    // A body that is nothing but markup yields no text at all, even though the sender is known, so
    // a sender line never stands alone.
    message.body_content = "<systemEventMessage/>";
    EXPECT_FALSE(message.embedding_text());
    message.body_content = "solo texto";
    // An empty sender name counts as none: the "From:" line goes and the body remains.
    message.from_user_name = "";
    EXPECT_EQ(*message.embedding_text(), "solo texto");
}

TEST(TeamsItems, RowsRebuilt) {
    TeamsMessageRow row;
    row.rowid = 4;
    row.id = "M";
    // The comparison is case-sensitive: "Channel" is not "channel", so the row is read as a chat
    // message and its location starts with "Chat:".
    row.source_type = "Channel";
    row.source_id = "S";
    row.created_date_time = "2026-01-02T03:04:05Z";
    // An unreadable modification time falls back to the creation time; an unreadable creation
    // time, tried below, fails the whole row.
    row.last_modified_date_time = "later";
    // The flag is not a plain non-zero test: 2 reads as not deleted.
    row.deleted_locally = 2;
    auto item = teams_message_item_from_row(row);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->is_channel);
    EXPECT_EQ(item->common_record.location, "Chat:S");
    EXPECT_EQ(item->common_record.modified_at, item->common_record.created_at);
    EXPECT_FALSE(item->common_record.deleted_locally);
    row.created_date_time = "yesterday";
    auto bad = teams_message_item_from_row(row);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("parse error: invalid created_date_time: "));

    TeamsChatRow chat;
    chat.rowid = 9;
    chat.id = "C";
    chat.created_date_time = "2026-01-01T00:00:00Z";
    // This rebuild returns the item itself and not a result that can fail. With no update time in
    // the row, the creation time stands in.
    const auto rebuilt = teams_chat_item_from_row(chat);
    EXPECT_EQ(rebuilt.common_record.location, "ChatMeta:C");
    EXPECT_EQ(rebuilt.last_updated_at, at("2026-01-01T00:00:00Z"));
}

TEST(OneNotePageItem, TextTitleAndRows) {
    OneNotePageItem page;
    page.common_record.key = "P";
    page.page_title = "Plan";
    page.notebook_name = "Trabajo";
    page.section_name = "Q1";
    page.content = "<p>Hola&nbsp;mundo</p>";
    page.common_record.created_at = at("2026-01-01T10:00:00.5Z");
    EXPECT_EQ(*page.embedding_text(), "Titulo: Plan\n\nLibreta: Trabajo\n\nSeccion: Q1\n\nHola mundo");
    EXPECT_EQ(page.metadata_json()["created_date_time"], "2026-01-01T10:00:00.500+00:00");
    EXPECT_EQ(page.source_ref(), "note:P");
    page.page_title.clear();
    // Empty parts are not treated alike: the title line disappears, while the notebook line stays
    // with nothing after its label.
    page.notebook_name.clear();
    page.content = "<br>";
    EXPECT_EQ(page.title(), "(Sin titulo)");
    EXPECT_EQ(*page.embedding_text(), "Libreta: \n\nSeccion: Q1");

    OneNotePageRow row;
    row.id = "P";
    row.created_date_time = "2026-01-01T12:00:00+02:00";
    // Unlike a Teams message, a page with an unreadable modification time is rejected instead of
    // falling back to its creation time.
    row.last_modified_date_time = "2026-01-01";
    auto bad = onenote_item_from_row(row);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("parse error: invalid last_modified_date_time: "));
    row.last_modified_date_time = row.created_date_time;
    auto item = onenote_item_from_row(row);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->metadata_json()["created_date_time"], "2026-01-01T10:00:00+00:00");
}

TEST(OneDriveFileItem, TextCutAndImages) {
    OneDriveFileItem file;
    file.common_record.key = "R";
    file.name = "Presupuesto.xlsx";
    file.remote_path = "/Finanzas/Presupuesto.xlsx";
    // The text is cut at 3000 characters, not bytes: 2999 "a" plus "ñ" are kept, "é" is dropped
    // and "..." is added. Since "ñ" takes two bytes in UTF-8, a cut at 3000 bytes would split it
    // and leave invalid text.
    file.content = std::string(2999, 'a') + "ñé";  // 3001 characters
    const auto text = *file.embedding_text();
    EXPECT_TRUE(text.starts_with("Archivo: Presupuesto.xlsx\n\nUbicacion: OneDrive/Finanzas/Presupuesto.xlsx\n\n"));
    EXPECT_TRUE(text.ends_with(std::string(2999, 'a') + "ñ...")) << text.substr(text.size() - 10);
    // A file without content has nothing to embed, unless it is an image, which is described by
    // name, place and type.
    file.content = "";
    EXPECT_FALSE(file.embedding_text());
    file.name = "IMG_1.JPG";
    file.mime_type = "image/jpeg";
    file.remote_path.clear();
    EXPECT_EQ(*file.embedding_text(), "Archivo: IMG_1.JPG\n\nUbicacion: OneDrive\n\nTipo: image/jpeg");
    // With no dot the whole name is taken as the extension, so "png" still counts as an image
    // without a MIME type. In "foto." the extension is empty, and the file gets no text.
    file.name = "png";
    file.mime_type.reset();
    EXPECT_EQ(*file.embedding_text(), "Archivo: png\n\nUbicacion: OneDrive");
    file.name = "foto.";
    EXPECT_FALSE(file.embedding_text());
    EXPECT_EQ(file.source_ref(), "drive:R");

    OneDriveFileRow row;
    row.rowid = 3;
    row.remote_id = "R";
    row.name = "a.txt";
    row.modified_at = "2026-01-01T00:00:00Z";
    auto item = onedrive_item_from_row(row);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->common_record.location, "OneDrive:");
    EXPECT_EQ(item->metadata_json()["size_bytes"], 0);
    // The row has no creation time, so the modification time is used for both; the modification
    // time itself is required, as the failing case below shows.
    EXPECT_EQ(item->metadata_json()["created_at"], item->metadata_json()["modified_at"]);
    row.modified_at = "ayer";
    auto bad = onedrive_item_from_row(row);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("parse error: invalid modified_at: "));
}

}  // namespace
