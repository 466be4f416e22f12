// The sidebar lists, the statistics and the message page over a real database: which bodies count as content,
// the embedded counts, byte-order sorting, the message filters and the page arithmetic.
#include <limits>

#include "teams/teams_lists.h"
#include "teams_fixture.h"

namespace teams_test {
namespace {

using namespace lumora::teams;

class TeamsListsTest : public ::testing::Test, public TeamsDatabase {};

TEST_F(TeamsListsTest, AnEmptyDatabaseGivesEmptyListsAndZeroStatistics) {
    EXPECT_TRUE(list_teams(*pool).value().empty());
    EXPECT_TRUE(list_chats(*pool).value().empty());
    EXPECT_EQ(to_json(teams_stats(*pool).value()).dump(),
              R"({"total_teams":0,"total_channels":0,"total_chats":0,"total_messages":0,)"
              R"("messages_with_embeddings":0,"last_sync":null})");
}

// Each body goes in as one channel message and the expected total is added up from the table, so a
// wrong total does not say which body caused it.
TEST_F(TeamsListsTest, ChannelsCountOnlyContentMessages) {
    team("t1", "Equipo");
    channel("c1", "t1", "General");
    struct Case {
        const char* body;
        bool counted;
    };
    // Nine characters are too few and ten are enough. An event marker rules a body out even with
    // ten characters after it, and text inside an attachment element does not count while text
    // after it does.
    const Case cases[] = {
        {"123456789", false},
        {"1234567890", true},
        {"<systemEventMessage/>xxxxxxxxxx", false},
        {"<attachment id=\"1\">anything</attachment>", false},
        {"<attachment id=\"1\"></attachment> y un texto", true},
        {"<p><emoji alt=\"x\"></emoji></p>", false},
        {"<P><EMOJI alt=\"x\"></EMOJI></P>", false},  // LIKE ignores ASCII case
        {"", false},
    };
    int expected = 0;
    int n = 0;
    for (const Case& c : cases) {
        StoredMessage m{.id = "m" + std::to_string(n++), .source_type = "channel", .source_id = "c1", .team_id = "t1"};
        m.body_content = std::string(c.body);
        message(m);
        expected += c.counted ? 1 : 0;
    }
    // These three carry no team_id, yet the two with bodies are counted, so a channel's messages
    // are found by source_id.
    message({.id = "null-body", .source_type = "channel", .source_id = "c1", .body_content = std::nullopt});
    message({.id = "embedded", .source_type = "channel", .source_id = "c1", .has_embeddings = 1});
    message({.id = "unknown-flag", .source_type = "channel", .source_id = "c1", .has_embeddings = std::nullopt});
    expected += 3 - 1;  // the null body is not content; the two with ordinary bodies are

    const auto teams = list_teams(*pool).value();
    ASSERT_EQ(teams.size(), 1u);
    ASSERT_EQ(teams[0].channels.size(), 1u);
    // Two bodies of the table and two of the extra rows make 4. One row is flagged 1; the NULL
    // flag counts as not embedded.
    EXPECT_EQ(teams[0].channels[0].message_count, expected);
    EXPECT_EQ(teams[0].channels[0].messages_with_embeddings, 1);
}

// Upper-case Z (0x5A) sorts before lower-case a (0x61), so Zeta comes first although alpha was
// stored first and precedes it in the alphabet. A flag of 2 reads as true and NULL as false.
TEST_F(TeamsListsTest, TeamsAreInByteOrderWithFlagsAndEmptyChannelLists) {
    team("a", "alpha", std::nullopt);
    team("z", "Zeta", 2);
    const auto teams = list_teams(*pool).value();
    ASSERT_EQ(teams.size(), 2u);
    EXPECT_EQ(teams[0].display_name, "Zeta");
    EXPECT_TRUE(teams[0].include_in_rag);
    EXPECT_FALSE(teams[1].include_in_rag);
    EXPECT_EQ(to_json(teams[1]).dump(),
              R"({"id":"a","display_name":"alpha","description":null,"include_in_rag":false,"channels":[]})");
}

// Chats come back with the latest update first, the reverse of how they are stored here, so index
// 0 is "newer".
TEST_F(TeamsListsTest, ChatsCarryMembersPreviewAndCounts) {
    chat("older", "Proyecto", "2024-01-01T00:00:00Z");
    chat("newer", std::nullopt, "2024-06-01T00:00:00Z");
    member("older", "Ana");
    member("older", "Luis");
    message({.id = "1", .source_id = "older", .body_preview = std::string("primero"), .created = "2024-01-01T10:00:00Z"});
    // Later than "primero" but empty, so the preview falls back to the earlier message; the row
    // still counts through its body, which gives a count of 2.
    message({.id = "2", .source_id = "older", .body_preview = std::string(""), .created = "2024-01-02T10:00:00Z"});
    message({.id = "3", .source_id = "newer", .body_preview = std::nullopt, .has_embeddings = 1});
    // The synchronisation still reads older messages of this chat.
    exec("UPDATE teams_chats SET read_back_before = '2024-06-01T09:00:00Z' WHERE id = 'newer'");

    const auto chats = list_chats(*pool).value();
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_TRUE(chats[0].still_reading);
    EXPECT_FALSE(chats[1].still_reading);
    EXPECT_EQ(to_json(chats[0])["still_reading"], true);
    EXPECT_EQ(chats[0].id, "newer");
    EXPECT_FALSE(chats[0].last_message_preview.has_value());
    EXPECT_EQ(chats[0].message_count, 1);
    EXPECT_EQ(chats[0].messages_with_embeddings, 1);
    EXPECT_EQ(chats[1].members, (std::vector<std::string>{"Ana", "Luis"}));
    EXPECT_EQ(chats[1].last_message_preview, "primero");
    EXPECT_EQ(chats[1].message_count, 2);
}

// A message counts if its sender is known or its preview has visible text. "known" passes on both,
// "null-sender-preview" on its preview and "unknown-blank" on neither, which leaves 2.
TEST_F(TeamsListsTest, StatisticsCountKnownSendersOrVisiblePreviews) {
    team("t1", "Equipo", 0, 100);
    team("t2", "Otro", 0, 250);
    chat("c1");
    message({.id = "known", .source_id = "c1"});
    message({.id = "unknown-blank", .source_id = "c1", .from_user_name = std::string("Unknown"),
             .body_preview = std::string("   "), .has_embeddings = 1});
    message({.id = "null-sender-preview", .source_id = "c1", .from_user_name = std::nullopt});
    const auto stats = teams_stats(*pool).value();
    EXPECT_EQ(stats.total_teams, 2);
    EXPECT_EQ(stats.total_chats, 1);
    EXPECT_EQ(stats.total_messages, 2);
    // The one embedded message is "unknown-blank", which total_messages leaves out, so the two
    // counts cover different sets of messages.
    EXPECT_EQ(stats.messages_with_embeddings, 1);
    EXPECT_EQ(stats.last_sync, 250);
}

// SQLite keeps a type with each value, not just with the column. 0.5 has no exact integer form,
// 'sí' is not numeric and a blob is not converted, so each stays in a class the reader does not
// expect.
TEST_F(TeamsListsTest, ARowWhoseValueIsOfAnotherStorageClassIsLeftOutAndTheOthersStay) {
    team("t1", "Equipo");
    team("t2", "Dañado");
    exec("UPDATE teams_groups SET include_in_rag = 0.5 WHERE id = 't2'");  // a REAL where a flag is stored
    channel("c1", "t1", "General");
    channel("c2", "t1", "Rota");
    exec("UPDATE teams_channels SET display_name = x'526f7461' WHERE id = 'c2'");  // bytes, not text
    chat("bien", "Proyecto", "2024-01-01T00:00:00Z");
    chat("mal", "Roto", "2024-02-01T00:00:00Z");
    exec("UPDATE teams_chats SET web_url = x'3335' WHERE id = 'mal'");  // bytes, not text
    message({.id = "m1", .source_id = "bien", .created = "2024-01-01T10:00:00Z"});
    message({.id = "m2", .source_id = "bien", .created = "2024-01-02T10:00:00Z"});
    exec("UPDATE teams_messages SET has_embeddings = 'sí' WHERE id = 'm2'");  // text where a flag is stored

    const auto teams = list_teams(*pool).value();
    // The bad flag takes the whole team t2 out, while a bad channel name takes out just that
    // channel and leaves t1 in the list.
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0].id, "t1");
    ASSERT_EQ(teams[0].channels.size(), 1u);
    EXPECT_EQ(teams[0].channels[0].id, "c1");
    const auto chats = list_chats(*pool).value();
    // m2 belongs to "bien", and its bad flag costs that message its place in the page but does not
    // remove the chat.
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].id, "bien");
    const auto messages = list_messages(*pool, {.page = 0, .page_size = 10}).value();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, "m1");
}

// Stores seven messages that the page shows and two it leaves out. "gone" and "invisible" have the
// latest dates, so they would head the first page if they were let through.
class TeamsMessagePageTest : public TeamsListsTest {
protected:
    TeamsMessagePageTest() {
        team("t1", "Ventas");
        team("t2", "");
        channel("ch1", "t1", "General");
        chat("c1", "Proyecto");
        chat("c2");
        for (int i = 0; i < 5; ++i) {
            message({.id = "ch" + std::to_string(i), .source_type = "channel", .source_id = "ch1", .team_id = "t1",
                     .created = "2024-05-0" + std::to_string(i + 1) + "T10:00:00Z"});
        }
        message({.id = "c1a", .source_id = "c1", .created = "2024-06-01T10:00:00Z"});
        // A chat message with a team_id, which lets the filter test combine a team with chats and
        // still find a row.
        message({.id = "c2a", .source_id = "c2", .team_id = "t2", .from_user_name = std::nullopt,
                 .created = "2024-06-02T10:00:00Z"});
        message({.id = "gone", .source_id = "no-such-chat", .created = "2024-07-01T10:00:00Z"});
        message({.id = "invisible", .source_id = "c1", .from_user_name = std::string("Unknown"),
                 .body_preview = std::string("  "), .created = "2024-07-02T10:00:00Z"});
    }
    std::vector<std::string> ids(MessagePageRequest request) {
        std::vector<std::string> out;
        const auto page = list_messages(*pool, request).value();
        for (const auto& m : page) out.push_back(m.id);
        return out;
    }
};

TEST_F(TeamsMessagePageTest, FiltersNarrowOneAnother) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        MessagePageRequest request;
        V expected;
    };
    // Page 1 of size 3 skips 1 × 3 = 3 of the seven rows and starts at ch3; page 9 skips 27 and is
    // empty. A channel filter and a chat filter together match nothing, as a message has one
    // source. SQLite reads a negative LIMIT as no limit.
    const Case cases[] = {
        {"all", {.page = 0, .page_size = 100}, {"c2a", "c1a", "ch4", "ch3", "ch2", "ch1", "ch0"}},
        {"team", {.team_ids = {"t1"}, .page = 0, .page_size = 100}, {"ch4", "ch3", "ch2", "ch1", "ch0"}},
        {"chat ids", {.chat_ids = {"c1", "c2"}, .page = 0, .page_size = 100}, {"c2a", "c1a"}},
        {"channels and chats", {.channel_ids = {"ch1"}, .chat_ids = {"c1"}, .page = 0, .page_size = 100}, {}},
        {"team narrows chats", {.team_ids = {"t2"}, .chat_ids = {"c1", "c2"}, .page = 0, .page_size = 100}, {"c2a"}},
        {"second page", {.page = 1, .page_size = 3}, {"ch3", "ch2", "ch1"}},
        {"negative size reads all the rest", {.page = 0, .page_size = -1}, {"c2a", "c1a", "ch4", "ch3", "ch2", "ch1", "ch0"}},
        {"beyond the end", {.page = 9, .page_size = 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(c.request), c.expected);
    }
}

TEST_F(TeamsMessagePageTest, AHugePageNumberReadsPastTheEndInsteadOfWrappingAround) {
    // page × pageSize beyond 64 bits: wrapped arithmetic would give a small or negative offset and show messages.
    EXPECT_TRUE(ids({.page = std::numeric_limits<std::int64_t>::max(), .page_size = 2}).empty());
    // This page is 2^62, and times 4 it is 2^64, which wraps to exactly 0 and would show the first
    // page.
    EXPECT_TRUE(ids({.page = std::numeric_limits<std::int64_t>::max() / 2 + 1, .page_size = 4}).empty());
    // The product stops at the end of the range with the right sign, while one that fits passes
    // unchanged, negative or not.
    EXPECT_EQ(page_offset(std::numeric_limits<std::int64_t>::min(), 2), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(page_offset(-3, 5), -15);
}

TEST_F(TeamsMessagePageTest, RecordsNameTheirSourceAndTeam) {
    // c2 has no topic and its message no sender, so the record shows the default names "Chat" and
    // "Unknown".
    const auto page = list_messages(*pool, {.chat_ids = {"c2"}, .page = 0, .page_size = 10}).value();
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(to_json(page[0]).dump(),
              R"({"id":"c2a","source_type":"chat","source_id":"c2","source_name":"Chat","team_name":null,)"
              R"("from_user_id":null,"from_user_name":"Unknown","body_preview":"Hola equipo",)"
              R"("body_content":"<p>Hola equipo, revisad el informe</p>","created_date_time":"2024-06-02T10:00:00Z",)"
              R"("has_embeddings":false,"web_url":null})");
    const auto channel_page = list_messages(*pool, {.channel_ids = {"ch1"}, .page = 0, .page_size = 1}).value();
    ASSERT_EQ(channel_page.size(), 1u);
    EXPECT_EQ(channel_page[0].source_name, "General");
    EXPECT_EQ(channel_page[0].team_name, "Ventas");
}

}  // namespace
}  // namespace teams_test
