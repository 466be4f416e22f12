// The OneDrive, OneNote, e-mail and Teams stores against a real database: upsert insert versus update, strict
// metadata types, title fallbacks, the embedding texts they build, count filters, and the rows that must not be
// offered again and again (failed ones, ones with nothing to embed).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_sync_item.h"
#include "store/email_storage.h"
#include "store/indexer_columns.h"
#include "store/onedrive_storage.h"
#include "store/onenote_storage.h"
#include "store/teams_storage.h"
#include "store/teams_text.h"
#include "store/onenote_text.h"
#include "store_fixture.h"

namespace store_test {
namespace {

using namespace lumora::store;
using core::Json;

// Gives each test a database with the full schema and the pipeline columns. The tests drive a
// store through its interface and use run and scalar on the same pool to prepare or inspect the
// rows behind it.
class SourceStoresTest : public StoreTest {
protected:
    void SetUp() override {
        pool_ = open_schema();
        ASSERT_TRUE(pool_);
        // Without this step onedrive_files does not exist and teams_chats lacks the embedding
        // columns, so the stores would have nothing to work on. The assertions matter as well: a
        // fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(ensure_pipeline_schema(*pool_));
    }

    // Returns the embedding texts in the order the store offers them. Calling it can change the
    // database: pending_embeddings also retires rows that turn out to have nothing to embed, by
    // clearing their needs_embedding. Checks of that flag further down rely on an earlier call of
    // this helper.
    std::vector<std::string> texts(const StorageBackend& store, std::int64_t limit = 10) {
        std::vector<std::string> out;
        const auto jobs = store.pending_embeddings(limit).value();
        for (const auto& job : jobs) {
            out.push_back(job.text);
        }
        return out;
    }
    // The names the progress line shows for the offered jobs (never the items' ids).
    std::vector<std::string> titles(const StorageBackend& store) {
        std::vector<std::string> out;
        for (const auto& job : store.pending_embeddings(10).value()) out.push_back(job.title);
        return out;
    }

    std::shared_ptr<DbPool> pool_;
};

// Follows three files through their states: offered, embedded, failed, ignored, removed. They
// differ in what there is to embed, namely an excerpt, only an image name, or neither.
TEST_F(SourceStoresTest, OneDriveFiles) {
    OneDriveStorage store(pool_);
    // size_bytes is passed as text on purpose. The store takes a number only from a JSON number,
    // so the column stays NULL instead of receiving 12.
    const auto item = [](std::string id, std::string name, Json excerpt) {
        return FakeItem(id, {{"name", name}, {"remote_path", "/Documentos"}, {"modified_at", "2024-05-01T10:00:00+00:00"},
                             {"size_bytes", "12"}, {"text_excerpt", excerpt}});
    };
    const auto created = store.upsert(item("d1", "informe.docx", "ventas")).value();
    ASSERT_TRUE(store.upsert(item("d2", "FOTO.JPG", nullptr)));
    ASSERT_TRUE(store.upsert(item("d3", "notas.txt", nullptr)));
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM onedrive_files WHERE size_bytes IS NULL"), 3);  // "12" is text
    // Two of the three files are offered. The image has no excerpt but is represented by its name,
    // and its upper-case extension is recognised; notas.txt has neither text nor image and is left
    // out.
    EXPECT_EQ(texts(store), (std::vector<std::string>{"Archivo: FOTO.JPG\nUbicacion: OneDrive/Documentos\n\nImagen: "
                                                      "FOTO.JPG",
                                                      "Archivo: informe.docx\nUbicacion: OneDrive/Documentos\n\nventas"}));
    EXPECT_EQ(titles(store), (std::vector<std::string>{"FOTO.JPG", "informe.docx"}));
    // Embedded: no longer offered; stored anew: offered again, same row.
    ASSERT_TRUE(store.mark_embedded("d1"));
    EXPECT_EQ(texts(store).size(), 1u);
    // The same local_id shows that the second upsert updated the row. Its content is unchanged,
    // yet the file is offered again, so the number of texts goes from 1 back to 2.
    EXPECT_EQ(store.upsert(item("d1", "informe.docx", "ventas")).value().local_id, created.local_id);
    EXPECT_EQ(texts(store).size(), 2u);
    // A failure for good is not offered again until the file is stored anew.
    ASSERT_TRUE(store.mark_embedding_failed(created.local_id, "roto"));
    EXPECT_EQ(texts(store).size(), 1u);

    const auto content = store.get_content("d1").value().value();
    EXPECT_EQ(content.parent, "");
    // The flag is still set although the failure above took the file out of the offer.
    // needs_embedding alone therefore does not tell whether a file will be offered.
    EXPECT_TRUE(content.needs_embedding);
    ASSERT_TRUE(store.restore("d1"));
    // An ignored file still counts, as the total of 3 below shows.
    ASSERT_TRUE(store.set_ignored("d1", true));
    CountFilter filter;
    EXPECT_EQ(store.count(filter).value(), 3);
    // The limit equals the stored time of the three files and includes it. One millisecond more
    // excludes them all, so the count falls from 3 to 0.
    filter.modified_from = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(10);
    EXPECT_EQ(store.count(filter).value(), 3);  // "2024-05-01T10:00:00+00:00" >= itself
    filter.modified_from = *filter.modified_from + std::chrono::milliseconds(1);
    EXPECT_EQ(store.count(filter).value(), 0);
    // remove returns the entry it deleted, and a second call for the same id finds nothing. With
    // d1 gone and d2 marked as deleted locally, one of the three files is left to count.
    EXPECT_EQ(store.remove("d1").value().title, "informe.docx");
    EXPECT_EQ(store.remove("d1").error().message(), "Content not found: OneDriveFile d1");
    ASSERT_TRUE(store.mark_deleted_local("d2"));
    EXPECT_EQ(store.count({}).value(), 1);
}

TEST_F(SourceStoresTest, OneNotePages) {
    // Pages refer to a notebook and a section, so both rows must exist before the first upsert.
    // Their display names also end up in the embedding texts.
    run(*pool_, "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time) VALUES "
                "('nb', 'Clases', 'x', 'x')");
    run(*pool_, "INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
                "last_modified_date_time) VALUES ('sec', 'nb', 'Tema 1', 'x', 'x')");
    OneNoteStorage store(pool_);
    const auto page = [](std::string id, Json title, std::string content, std::string notebook = "nb") {
        return FakeItem(id, {{"notebook_id", notebook}, {"section_id", "sec"}, {"title", title}, {"content", content},
                             {"created_date_time", "2024-01-01T00:00:00+00:00"},
                             {"last_modified_date_time", "2024-02-01T00:00:00+00:00"}});
    };
    // One character over the limit. The content of p2 is cut to 3000 characters and gets "...",
    // while p1 with exactly 3000 is taken whole.
    const std::string long_text(3001, 'a');
    ASSERT_TRUE(store.upsert(page("p1", "Planificación", std::string(3000, 'b'))));
    ASSERT_TRUE(store.upsert(page("p2", "", long_text)));
    ASSERT_TRUE(store.upsert(page("p3", "Vacía", "")));
    const auto pending = texts(store);
    // Stops the test on a wrong size, because the next lines index into the vector. p3 is stored
    // but not offered.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0], "Libreta: Clases\n\nSeccion: Tema 1\n\n" + std::string(3000, 'a') + "...");
    EXPECT_EQ(pending[1], "Titulo: Planificación\n\nLibreta: Clases\n\nSeccion: Tema 1\n\n" + std::string(3000, 'b'));
    EXPECT_EQ(titles(store), (std::vector<std::string>{"", "Planificación"}));

    // The title is NOT NULL: a page without one is refused and nothing is written.
    EXPECT_TRUE(store.upsert(page("p4", nullptr, "x")).error().is(StorageError::Database));
    EXPECT_FALSE(store.exists("p4").value());
    EXPECT_FALSE(store.get_content("p3").value()->needs_embedding);
    ASSERT_TRUE(store.mark_embedded("p1"));
    // For pages, being embedded is recorded as a time in rag_indexed_at.
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM onenote_pages WHERE id = 'p1' AND rag_indexed_at > 0"), 1);
    ASSERT_TRUE(store.upsert(page("p1", "Planificación", "otra")));  // new content: offered again
    EXPECT_EQ(texts(store).size(), 2u);
    const auto failed = store.get_content("p2").value()->local_id;
    // p1 has been offered again with its new content, so two pages are pending; the failure of p2
    // brings that down to one.
    ASSERT_TRUE(store.mark_embedding_failed(failed, "roto"));
    EXPECT_EQ(texts(store).size(), 1u);
    // No page has been deleted in this test, so counting with and without deleted ones must agree.
    EXPECT_EQ(store.count({.include_deleted = true}).value(), store.count({}).value());
    EXPECT_EQ(store.mark_deleted_remote_by_id(4242).error().message(), "Content not found: OneNotePage 4242");
}

TEST_F(SourceStoresTest, OneNotePageWithoutNotebookRowIsNamedByItsId) {
    {
        // The foreign key setting belongs to a single connection, so the switch and the INSERT
        // must use the same one. It is turned back on before the block ends, because a later user
        // of that pooled connection would otherwise work without the checks.
        auto c = pool_->acquire().value();
        ASSERT_TRUE(c->execute("PRAGMA foreign_keys = OFF"));
        ASSERT_TRUE(c->execute("INSERT INTO onenote_pages (id, section_id, notebook_id, title, content, "
                               "created_date_time, last_modified_date_time) VALUES ('p', 'sec-x', 'nb-x', 't', "
                               "'texto', 'x', 'x')"));
        ASSERT_TRUE(c->execute("PRAGMA foreign_keys = ON"));
    }
    // With no notebook or section row to supply a display name, the stored ids nb-x and sec-x take
    // their places in the text.
    EXPECT_EQ(texts(OneNoteStorage(pool_)), (std::vector<std::string>{"Titulo: t\n\nLibreta: nb-x\n\nSeccion: sec-x\n\ntexto"}));
}

TEST_F(SourceStoresTest, Emails) {
    run(*pool_, "INSERT INTO email_folders (id, display_name) VALUES ('inbox', 'Bandeja de entrada')");
    EmailStorage store(pool_);
    // Builds a complete mail and lets extra override single fields, so each case states only what
    // differs; a null replaces the default value. is_read is given as the text "true" and is
    // stored as 0, while has_attachments is a real boolean and is stored as 1.
    const auto mail = [](std::string id, Json extra, std::optional<std::string> text = std::nullopt) {
        Json meta = {{"subject", "Reunión"},      {"from_name", "Ana"},   {"from_email", "ana@example.org"},
                     {"to_recipients", "Luis"},   {"folder_id", "inbox"}, {"received_datetime", "2024-03-01T08:00:00+00:00"},
                     {"is_read", "true"},         {"has_attachments", true},
                     {"body_content", "<p>Hola</p><p>  equipo  </p>"}};
        meta.update(extra);
        return FakeItem(id, meta, std::move(text), "Reunión");
    };
    const auto first = store.upsert(mail("m1", Json::object())).value();
    EXPECT_FALSE(first.needs_embedding);  // no embedding text, yet the row asks for one
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM emails WHERE is_read = 0 AND has_attachments = 1 AND "
                             "needs_embedding = 1 AND include_in_rag = 1 AND embedding_content IS NULL"),
              1);
    ASSERT_TRUE(store.upsert(mail("m2", {{"subject", nullptr}, {"from_name", ""}, {"to_recipients", nullptr},
                                         {"folder_id", nullptr}, {"body_content", std::string(3001, 'x')}})));
    ASSERT_TRUE(store.upsert(mail("m3", {{"subject", nullptr}, {"from_name", nullptr}, {"from_email", nullptr},
                                         {"to_recipients", nullptr}, {"folder_id", nullptr}, {"body_content", " "}})));
    ASSERT_TRUE(store.upsert(mail("m4", Json::object(), std::string("texto guardado"))));
    // m4 brings its own embedding text, which is used as it stands. For the others the text is
    // built from the fields: the 3001 characters of m2 are cut to 3000 plus "...", and the HTML of
    // m1 becomes one trimmed line per paragraph.
    EXPECT_EQ(texts(store), (std::vector<std::string>{
                                "texto guardado",
                                // m3 has nothing to embed; an empty sender name gives no "De:" part
                                std::string(3000, 'x') + "...",
                                "Asunto: Reunión\n\nDe: Ana\n\nPara: Luis\n\nCarpeta: Bandeja de entrada\n\nHola\nequipo",
                            }));
    EXPECT_EQ(titles(store), (std::vector<std::string>{"Reunión", "", "Reunión"}));
    // The row with nothing to embed was retired: it no longer takes a place within the limit.
    EXPECT_EQ(texts(store, 3).size(), 3u);
    EXPECT_EQ(scalar(*pool_, "SELECT needs_embedding FROM emails WHERE message_id = 'm3'"), 0);

    // Failed for good: not offered again. Embedded, then changed: offered again.
    ASSERT_TRUE(store.mark_embedding_failed(first.local_id, "roto"));
    ASSERT_TRUE(store.mark_embedded("m4"));
    // m1 failed and m4 is embedded, which leaves m2. Storing m4 with a different text puts it back
    // at the front.
    EXPECT_EQ(texts(store).size(), 1u);
    ASSERT_TRUE(store.upsert(mail("m4", Json::object(), std::string("texto nuevo"))));
    EXPECT_EQ(texts(store).front(), "texto nuevo");

    const auto content = store.get_content("m2").value().value();
    // m2 was stored with a null subject; get_content fills in a placeholder title.
    EXPECT_EQ(content.title, "(Sin asunto)");
    EXPECT_EQ(content.parent, "");
    EXPECT_TRUE(content.needs_embedding);
    ASSERT_TRUE(store.mark_deleted_remote("m1"));
    ASSERT_TRUE(store.mark_deleted_local("m2"));
    // One mail is deleted remotely and one locally, so 2 of 4 remain unless deleted ones are asked
    // for. Storing m1 again lifts its remote deletion and makes it 3; m2 stays deleted.
    EXPECT_EQ(store.count({}).value(), 2);
    EXPECT_EQ(store.count({.include_deleted = true}).value(), 4);
    ASSERT_TRUE(store.upsert(mail("m1", Json::object())));  // synchronised again: "synced"
    EXPECT_EQ(store.count({}).value(), 3);
    EXPECT_EQ(store.remove("nada").error().message(), "Content not found: Email nada");
}

// Uses no fixture, since both functions work on strings alone.
TEST(TeamsText, SystemEventsAndMentions) {
    // The element counts when it closes itself or has its own closing tag, with or without
    // attributes and with blanks around it. The name is case-sensitive, and a different closing
    // tag does not complete it. A body of white space alone is also treated as a system event.
    const std::pair<std::string, bool> events[] = {
        {" <systemEventMessage/> ", true},   {"<systemEventMessage>x</systemEventMessage>", true},
        {"<systemEventMessage id=\"1\"/>", true}, {"<systemEventMessage></p>", false},
        {"<SystemEventMessage/>", false},    {"\n\t", true},
        {"<p>hola</p>", false},
    };
    for (const auto& [body, expected] : events) {
        EXPECT_EQ(is_system_event_message(body), expected) << body;
    }
    // Mentions written as @[name] are removed, and so are at tags that arrive escaped. A real at
    // element loses only its tags, so "Ana" remains. Runs of spaces shrink to one while tabs are
    // kept, and a body that is a system event gives no text.
    const std::pair<std::string, std::string> texts[] = {
        {"<p>uno</p><p>dos</p>", "uno\ndos"},
        {"<p>@[Ana García] hola</p>", "hola"},
        {"<p>hola @[Ana]  que tal</p>", "hola que tal"},
        {"<p>&lt;at&gt;@Luis&lt;/at&gt; mira</p>", "mira"},
        {"<p>a    b</p>", "a b"},
        {"<pre>a\t\tb</pre>", "a\t\tb"},
        {"<p>uno</p>\r\n\r\n<p>dos</p>", "uno\ndos"},
        {"<div><at id=\"0\">Ana</at> revisa esto</div>", "Ana revisa esto"},
        {"<p>@[] queda</p>", "@[] queda"},
        {"<systemEventMessage/>", ""},
        {"   ", ""},
    };
    for (const auto& [body, text] : texts) {
        EXPECT_EQ(teams_message_to_text(body), text) << body;
    }
}

TEST_F(SourceStoresTest, TeamsMessagesAndChats) {
    TeamsMessageStorage messages(pool_);
    // has_attachments is text here and not a boolean, so it is stored as 0 for all three messages.
    const auto message = [](std::string id, Json body, std::optional<std::string> text = std::nullopt) {
        return FakeItem(id, {{"source_type", "chat"}, {"source_id", "chat-1"}, {"from_user_name", "Ana"},
                             {"body_content", body}, {"body_preview", "vista"}, {"has_attachments", "true"},
                             {"created_date_time", "2024-04-01T09:00:00+00:00"}},
                        std::move(text));
    };
    const auto first = messages.upsert(message("t1", "<p>Hola   equipo</p>")).value();
    ASSERT_TRUE(messages.upsert(message("t2", "<systemEventMessage/>")));
    ASSERT_TRUE(messages.upsert(message("t3", "x", std::string("guardado"))));
    EXPECT_EQ(scalar(*pool_, "SELECT COUNT(*) FROM teams_messages WHERE has_attachments = 0"), 3);
    // t2 is a system event and yields no text. The saved text of t3 is used unchanged, while t1
    // gets the sender in front and its spaces reduced.
    EXPECT_EQ(texts(messages), (std::vector<std::string>{"guardado", "From: Ana\n\nHola equipo"}));
    EXPECT_EQ(titles(messages), (std::vector<std::string>{"vista", "vista"}));
    // The system event was retired instead of taking a place within every later limit.
    EXPECT_EQ(texts(messages, 2).size(), 2u);
    ASSERT_TRUE(messages.mark_embedding_failed(first.local_id, "roto"));
    // The offer shrinks from two to one when t1 fails and to none when t3 is embedded. Storing t3
    // with the same text does not bring it back, unlike OneDriveStorage, which offers a file again
    // after each upsert; only the edited text does.
    EXPECT_EQ(texts(messages).size(), 1u);
    ASSERT_TRUE(messages.mark_embedded("t3"));
    ASSERT_TRUE(messages.upsert(message("t3", "x", std::string("guardado"))));  // same text: still embedded
    EXPECT_EQ(texts(messages).size(), 0u);
    ASSERT_TRUE(messages.upsert(message("t3", "x", std::string("editado"))));
    EXPECT_EQ(texts(messages), (std::vector<std::string>{"editado"}));
    // The parent of a message is its source_id.
    EXPECT_EQ(messages.get_content("t3").value()->parent, "chat-1");
    CountFilter from;
    // This is exactly the creation time of the messages, and the limit is inclusive. All three
    // count, among them the retired system event.
    from.modified_from = std::chrono::sys_days(std::chrono::year(2024) / 4 / 1) + std::chrono::hours(9);
    EXPECT_EQ(messages.count(from).value(), 3);

    TeamsChatStorage chats(pool_);
    const auto chat = [](std::string id, Json topic, std::optional<std::string> text = std::nullopt) {
        return FakeItem(id, {{"chat_type", "group"}, {"topic", topic}, {"created_at", nullptr}}, std::move(text));
    };
    const auto c1 = chats.upsert(chat("c1", "Proyecto")).value();
    ASSERT_TRUE(chats.upsert(chat("c2", nullptr)));
    ASSERT_TRUE(chats.upsert(chat("c3", "")));
    EXPECT_EQ(texts(chats), (std::vector<std::string>{"Teams Chat: ", "Teams Chat: Proyecto"}));
    EXPECT_EQ(titles(chats), (std::vector<std::string>{"", "Proyecto"}));
    // The calls of texts and titles above retired the chat without a topic, which is why its flag
    // is already 0.
    EXPECT_EQ(scalar(*pool_, "SELECT needs_embedding FROM teams_chats WHERE id = 'c2'"), 0);
    // Without a topic the chat gets a general title. A chat has nothing above it, so it is its own
    // parent.
    const auto c2 = chats.get_content("c2").value().value();
    EXPECT_EQ(c2.title, "Teams Chat");
    EXPECT_EQ(c2.parent, c2.content_id);
    // Stands for the user taking a chat out of the index. The upsert that follows must leave the
    // choice alone although it updates the same row.
    run(*pool_, "UPDATE teams_chats SET include_in_rag = 0 WHERE id = 'c1'");
    ASSERT_TRUE(chats.upsert(chat("c1", "Proyecto", std::string("miembros"))));
    EXPECT_EQ(scalar(*pool_, "SELECT include_in_rag FROM teams_chats WHERE id = 'c1'"), 0);
    ASSERT_TRUE(chats.mark_embedding_failed(c1.local_id, "roto"));
    EXPECT_EQ(texts(chats), (std::vector<std::string>{"Teams Chat: "}));
    // The chats were stored with a null creation time, which no lower limit can match, so a filter
    // by date leaves them all out.
    EXPECT_EQ(chats.count({.modified_from = from.modified_from}).value(), 0);  // no creation time stored
    EXPECT_EQ(chats.remove("zz").error().message(), "Content not found: TeamsChat zz");
}

}  // namespace
}  // namespace store_test
