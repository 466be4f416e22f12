// The local mail searches of the mail view over chunks stored by the index commands: by meaning (best chunk per
// e-mail above the score floor, the word search when no vector exists) and by words (each word a quoted phrase).
#include "mail/mail_retrieval_search.h"
#include "core/text/utf8.h"
#include "mail_index_fixture.h"

namespace mail_index_test {
namespace {

class MailSearchCommandsTest : public MailIndexFixture {
protected:
    // Indexes one stored e-mail through the command and requires at least one embedding. The
    // e-mail must have been added first. A failed ASSERT here leaves only this helper; the calling
    // test goes on.
    void embed(const std::string& message_id) {
        ASSERT_GE(value("email_generate_single_embeddings", {{"messageId", message_id}}).get<std::int64_t>(), 1);
    }
};

// Typed quotes are dropped, the query is split at white space, and each word is wrapped in quotes
// and joined with OR. Inside quotes the full-text syntax loses its meaning: a typed OR is a word
// to find, and "subject:ventas*" is neither a column filter nor a prefix search. In the last case
// the length of 6 keeps the NUL in the string; it is removed, which joins "a" and "b", and the
// word made only of quotes disappears.
TEST(MailMatchExpression, EveryWordIsOneQuotedPhrase) {
    struct Case {
        std::string query;
        std::string expression;
    };
    for (const Case& c : {Case{"\"informe\"   anual 2024", "\"informe\" OR \"anual\" OR \"2024\""},
                          Case{"a OR b", "\"a\" OR \"OR\" OR \"b\""}, Case{"subject:ventas*", "\"subject:ventas*\""},
                          Case{" \t ", ""}, Case{std::string("a\0b \"\"", 6), "\"ab\""}}) {
        EXPECT_EQ(mail::email_match_expression(c.query), c.expression) << c.query;
    }
}

// One matching word is enough: "trimestral" is in neither e-mail, yet m1 is found through
// "informe". The matched keywords are the words as typed, with their quotes, including the one
// that matched nothing. m2 is indexed too, so the single hit shows that rows without either word
// are left out.
TEST_F(MailSearchCommandsTest, WordSearchRanksKeywordRowsAndKeepsTheTypedWords) {
    add_email("m1", "El informe anual de ventas está listo para revisión.", "inbox", true, "Informe");
    add_email("m2", "Nada que ver con el resto de los correos del buzón.");
    embed("m1");
    embed("m2");
    const auto hits = value("email_fts_search", {{"query", "\"informe\"  trimestral"}});
    ASSERT_EQ(hits.size(), 1u) << hits.dump();
    EXPECT_EQ(hits[0].at("message_id"), "m1");
    EXPECT_EQ(hits[0].at("subject"), "Informe");
    EXPECT_GT(hits[0].at("score").get<double>(), 0.0);
    EXPECT_EQ(hits[0].at("matched_keywords"), core::Json::array({"\"informe\"", "trimestral"}));
    EXPECT_EQ(hits[0].at("folder_id"), "inbox");
    // A query without a word to look for, or holding a NUL byte, is no error: as on the other screens.
    EXPECT_EQ(value("email_fts_search", {{"query", "   "}}).size(), 0u);
    // This query is not blank, but its only word consists of quotes and nothing is left of it once
    // they are dropped.
    EXPECT_EQ(value("email_fts_search", {{"query", "\"\" \t"}}).size(), 0u);
    // The explicit length of 9 takes in the NUL in the middle and the literal's closing one. With
    // both removed the word is "informe" again, so m1 is found.
    const auto with_nul = value("email_fts_search", {{"query", std::string("infor\0me", 9)}});
    ASSERT_EQ(with_nul.size(), 1u) << with_nul.dump();
    EXPECT_EQ(with_nul[0].at("message_id"), "m1");
    // The limit has to be a JSON integer: 10.0 is refused although its value is whole.
    EXPECT_TRUE(error("email_fts_search", {{"query", "x"}, {"limit", 10.0}}).starts_with("invalid args `limit`"));
}

// With both vector tables emptied, the meaning search answers from the keyword rows. The filled
// matched_keywords show which search replied, since a hit found by meaning carries null there.
TEST_F(MailSearchCommandsTest, MeaningSearchFallsBackToWordsOnlyWithoutAnyVector) {
    add_email("m1", "El informe anual de ventas está listo para revisión.");
    embed("m1");
    run("DELETE FROM unified_vec_embeddings");
    run("DELETE FROM unified_embeddings");  // the keyword row stays
    const auto hits = value("email_rag_search", {{"query", "informe"}});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].at("matched_keywords"), core::Json::array({"informe"}));
}

TEST_F(MailSearchCommandsTest, MeaningSearchLeavesOutAChunkRowOfAnotherStorageClass) {
    generator->rule("presupuesto", RuleGenerator::leaning(1, 0.8F));
    add_email("m1", "El presupuesto del año.");
    // This e-mail is never embedded, so a hit for it could come only from the row inserted below.
    add_email("m2", "Otro correo sin vectores propios.");
    embed("m1");
    // m1's vector under m2's id stored as bytes: no text is made of them, so the row is no hit of m2.
    run("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
        "SELECT CAST('m2' AS BLOB), 'Email', 98, 0, chunk_text, vector FROM unified_embeddings "
        "WHERE content_id = 'm1'");
    const auto hits = value("email_rag_search", {{"query", "consulta"}});
    ASSERT_EQ(hits.size(), 1u) << hits.dump();
    EXPECT_EQ(hits[0].at("message_id"), "m1");
}

// Of the four content ids with rows, two are hits. "lejos" scores about 0.2, under the floor, and
// "huerfano" has no e-mail behind it. "dos" has two scored words, 0.6 and 0.8, and appears once
// with the better one.
TEST_F(MailSearchCommandsTest, MeaningSearchKeepsTheBestChunkOfEachEmailAboveTheFloor) {
    generator->rule("presupuesto", RuleGenerator::leaning(1, 0.8F));
    generator->rule("vacaciones", RuleGenerator::leaning(2, 0.6F));
    generator->rule("lejano", RuleGenerator::leaning(3, 0.2F));
    // "vacaciones " and its filler take exactly 1,500 characters (11 + 1,489), so "presupuesto"
    // begins beyond them and can fall in a different chunk, with its own score.
    std::string two_windows = "vacaciones " + std::string(1489, 'x') + " presupuesto " + std::string(400, 'y');
    add_email("dos", two_windows);
    add_email("lejos", "un tema lejano sin relación alguna");
    std::string accents;
    for (int i = 0; i < 500; ++i) accents += "ñ";
    add_email("acentos", accents);
    for (const auto* id : {"dos", "lejos", "acentos"}) embed(id);
    // A chunk whose e-mail is gone, and a damaged vector.
    run("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
        "SELECT 'huerfano', 'Email', 99, 0, 'huérfano', vector FROM unified_embeddings WHERE content_id = 'acentos'");
    // The damaged row belongs to an e-mail that is already under the floor: it must neither lift
    // "lejos" into the hits nor make the whole search fail.
    run("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) VALUES "
        "('lejos', 'Email', 2, 7, 'roto', zeroblob(1535))");

    const auto hits = value("email_rag_search", {{"query", "consulta"}});
    ASSERT_EQ(hits.size(), 2u) << hits.dump();
    EXPECT_EQ(hits[0].at("message_id"), "acentos");
    // The stored text is 500 characters in 1,000 bytes. The preview is counted in characters, so
    // it holds 200 letters and not 100.
    EXPECT_EQ(core::char_count(hits[0].at("content_preview").get<std::string>()), 200u);
    EXPECT_EQ(hits[1].at("message_id"), "dos");
    EXPECT_NEAR(hits[1].at("score").get<double>(), 0.8, 1e-5);
    // The preview comes from the chunk that won, not from the start of the e-mail, which would
    // show "vacaciones".
    EXPECT_NE(hits[1].at("content_preview").get<std::string>().find("presupuesto"), std::string::npos);
    EXPECT_EQ(hits[1].at("matched_keywords"), nullptr);

    struct Case {
        core::Json limit;
        std::size_t hits;
    };
    // A limit of 0 still gives one hit, while -1 does not narrow the result to one: both e-mails
    // come back, as with 100.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{-1, 2}, Case{100, 2}}) {
        EXPECT_EQ(value("email_rag_search", {{"query", "consulta"}, {"limit", c.limit}}).size(), c.hits) << c.limit;
    }

    // Done last because it changes the context the commands use. Without a pipeline the search
    // reports an error; it does not fall back to the word search, which is kept for a store
    // without vectors.
    context.pipeline = nullptr;
    EXPECT_EQ(error("email_rag_search", {{"query", "consulta"}}), "Embeddings manager not available");
}

struct LimitCase {
    core::Json limit;
    std::size_t hits;
};

// "muchos" ends up with 61 chunks scoring 0.9 against the single 0.5 chunk of "otro", which is
// therefore the 62nd nearest. Taking as many chunks as the limit asks for, even 50, would meet one
// e-mail only, so the search has to go on until it has enough different e-mails or no more chunks.
TEST_F(MailSearchCommandsTest, MeaningSearchLooksFurtherWhenOneEmailsChunksCrowdTheNearest) {
    generator->rule("presupuesto", RuleGenerator::leaning(1, 0.9F));
    generator->rule("vacaciones", RuleGenerator::leaning(2, 0.5F));
    add_email("muchos", "El presupuesto del año.");
    add_email("otro", "Las vacaciones de agosto.");
    embed("muchos");
    embed("otro");
    // Sixty more chunks of the first e-mail, all nearer than the second e-mail's, with their vector rows.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) INSERT INTO unified_embeddings "
        "(content_id, source_type, local_id, chunk_index, chunk_text, vector) SELECT 'muchos', 'Email', local_id, i, "
        "chunk_text, vector FROM unified_embeddings, n WHERE content_id = 'muchos' AND chunk_index = 0");
    // Runs after the insert above because it copies the ids given there. Chunk 0 is left out, as
    // embed() has already indexed it.
    run("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) SELECT id, vector, 'Email' FROM "
        "unified_embeddings WHERE content_id = 'muchos' AND chunk_index > 0");
    for (const LimitCase& c : {LimitCase{2, 2}, LimitCase{50, 2}, LimitCase{1, 1}, LimitCase{-1, 2}}) {
        const auto hits = value("email_rag_search", {{"query", "consulta"}, {"limit", c.limit}});
        ASSERT_EQ(hits.size(), c.hits) << c.limit << hits.dump();
        EXPECT_EQ(hits[0].at("message_id"), "muchos");
        if (c.hits == 2) EXPECT_EQ(hits[1].at("message_id"), "otro");
    }
}

}  // namespace
}  // namespace mail_index_test
