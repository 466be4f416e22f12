// The mail index commands: the rows they write must be the pipeline's rows for mail (so the same searches find
// them), the generation and removal commands keep the three tables and the e-mails' marks in step, and the bulk
// runs appear as a cancellable task.
#include "mail_index_fixture.h"

namespace mail_index_test {
namespace {

// `n` bytes of text: words of lower-case letters separated by blanks.
std::string body_of(std::size_t n, char letter = 'a') {
    // The length modulo 10 places a blank at indexes 9, 19, 29 and so on, so the words have nine
    // letters and body_of(40) is four of them, each followed by a blank. With one token per byte,
    // `n` is also the body's token count.
    std::string text;
    while (text.size() < n) text += (text.size() % 10 == 9) ? ' ' : letter;
    return text;
}

// Adds nothing to the fixture. googletest builds a new one for each test, so every test starts
// from its own database with just the folders `inbox` (switch on) and `archive` (switch off).
class MailIndexCommandsTest : public MailIndexFixture {};

TEST_F(MailIndexCommandsTest, SingleEmailGetsThePipelinesRowsForEachWindow) {
    // Both switches are off here, the mail's own and its folder's, and the command still embeds
    // it: naming one mail overrides them.
    const auto local_id = add_email("m1", body_of(2851), "archive", false);
    EXPECT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 3);

    // Windows of 1500 tokens, each starting 150 before the previous one ends.
    auto rows = [&] {
        // The lambda destroys its connection once the rows are read, before the helpers below
        // acquire theirs. It returns a value, so it uses EXPECT_TRUE: a failing ASSERT would need
        // a plain `return`.
        auto connection = db->acquire();
        EXPECT_TRUE(connection);
        return (*connection)->fetch_all(
            "SELECT chunk_index, start_token, end_token, local_id, typeof(created_at) AS created, length(vector) AS "
            "bytes FROM unified_embeddings WHERE content_id = 'm1' AND source_type = 'Email' ORDER BY chunk_index");
    }();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    // The step is 1500 - 150 = 1350, so windows start at 0, 1350 and 2700. The second one ends at
    // 2850, one token short of the 2851-byte body, and that single token is what calls for the
    // third, cut off at the end of the body.
    const std::int64_t ranges[3][2] = {{0, 1500}, {1350, 2850}, {2700, 2851}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = (*rows)[i];
        EXPECT_EQ(*row.get<std::int64_t>("chunk_index"), static_cast<std::int64_t>(i));
        EXPECT_EQ(*row.get<std::int64_t>("start_token"), ranges[i][0]);
        EXPECT_EQ(*row.get<std::int64_t>("end_token"), ranges[i][1]);
        EXPECT_EQ(*row.get<std::int64_t>("local_id"), local_id);
        // SQLite's typeof names the storage class of the stored value, so a timestamp written as
        // text would show up here as "text".
        EXPECT_EQ(*row.get<std::string>("created"), "integer");
        // 384 floats of 4 bytes each.
        EXPECT_EQ(*row.get<std::int64_t>("bytes"), 1536);
    }
    // The vector rows are there at once, not after the next start.
    expect_rows_consistent();
    // The mail was added with include_in_rag = 0, so finding 1 here shows that the command
    // switched it on, besides setting the two embedding marks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE message_id = 'm1' AND include_in_rag = 1 AND has_embeddings = 1 "
                    "AND needs_embedding = 0"),
              1);
    EXPECT_EQ(value("email_has_embeddings", {{"messageId", "m1"}}), true);
    // An unknown mail is answered with false, not with an error.
    EXPECT_EQ(value("email_has_embeddings", {{"messageId", "nadie"}}), false);

    // Again: the old rows are replaced, not doubled.
    EXPECT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 3);
    // The reply above counts only what that run wrote; this reads the table, where rows left from
    // the first run would make 6.
    EXPECT_EQ(chunks_of("m1"), 3);
    expect_rows_consistent();
}

TEST_F(MailIndexCommandsTest, AWindowTheModelRefusesLeavesAGap) {
    std::string body = body_of(2851);
    // Bytes 1600 to 1604 lie in the second window alone: the first ends at 1500 and the third
    // starts at 2700. The replacement has the same length, so the window bounds stay as they were.
    body.replace(1600, 5, "FALLA");
    add_email("m1", body);
    // RuleGenerator fails a whole batch at the first refused text, so a result of 2 also shows
    // that one refusal does not cost the mail its other windows.
    EXPECT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 2);
    // The stored chunks keep their own positions, 0 and 2; they are not renumbered to close the
    // gap.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'm1' AND chunk_index IN (0, 2)"), 2);
    expect_rows_consistent();
}

TEST_F(MailIndexCommandsTest, AGenerationTheModelRefusesKeepsTheRowsItHad) {
    add_email("m1", body_of(2851));
    ASSERT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 3);
    // Set only after a successful run, so that there are rows to lose. The refused run then
    // reports 0 chunks, not an error.
    generator->refuse_all = true;
    EXPECT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 0);
    // Its earlier chunks stay with their mark: never a mail marked embedded without its rows, nor one left unmarked
    // and out of searches.
    EXPECT_EQ(chunks_of("m1"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE message_id = 'm1' AND has_embeddings = 1"), 1);
    expect_rows_consistent();
}

TEST_F(MailIndexCommandsTest, SingleEmailRefusalsChangeNothing) {
    add_email("vacio", std::string());
    add_email("nulo", std::nullopt);
    add_email("corto", "diecinueve bytes!!!", "inbox", false);  // 19 bytes: enabled, but nothing indexed
    struct Case {
        std::string message_id;
        std::string error;
    };
    // Three separate refusals: no such row, a NULL body and an empty string. The last two are told
    // apart by their messages.
    for (const Case& c : {Case{"nadie", "Email not found"}, Case{"nulo", "Email has no content"},
                          Case{"vacio", "Email content is empty"}}) {
        EXPECT_EQ(error("email_generate_single_embeddings", {{"messageId", c.message_id}}), c.error) << c.message_id;
    }
    // `vacio` and `nulo` were added with the switch on and `corto` with it off, so 2 means that
    // the refusals altered no switch.
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE include_in_rag = 1"), 2);
    EXPECT_EQ(value("email_generate_single_embeddings", {{"messageId", "corto"}}), 0);
    // The switch is turned on even when the body is too short to give a chunk, so a result of 0
    // does not mean that the mail was left untouched.
    EXPECT_EQ(count("SELECT include_in_rag FROM emails WHERE message_id = 'corto'"), 1);

    // `vacio` would be refused for its empty body, so getting the other message shows that the
    // missing pipeline is noticed first. The fixture's `host` still points to the pipeline, and
    // its destructor stops it as usual.
    context.pipeline = nullptr;
    EXPECT_EQ(error("email_generate_single_embeddings", {{"messageId", "vacio"}}), "Embeddings manager not available");
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
}

TEST_F(MailIndexCommandsTest, BulkRunsEmbedOnlyTheDueEmails) {
    // Which e-mails each bulk command embeds: the run for all mail needs both switches and a known folder; the
    // folder run ignores the folder's own switch.
    add_email("due", body_of(40));
    // Each of the next four mails misses just one condition: its own switch, a folder, the
    // folder's switch, or a body.
    add_email("own-switch-off", body_of(40), "inbox", false);
    add_email("no-folder", body_of(40), std::nullopt);
    add_email("folder-switch-off", body_of(40), "archive");
    add_email("no-body", std::nullopt);
    add_email("already", body_of(40));
    // Embedded beforehand, so the bulk run must pass over it; otherwise the result below would be
    // 2.
    ASSERT_EQ(value("email_generate_single_embeddings", {{"messageId", "already"}}), 1);

    // The result counts chunks, not mails. They agree here because a 40-byte body fits in one
    // window.
    EXPECT_EQ(value("email_generate_all_embeddings"), 1);
    EXPECT_EQ(chunks_of("due"), 1);
    for (const auto* id : {"own-switch-off", "no-folder", "folder-switch-off", "no-body"}) {
        EXPECT_EQ(chunks_of(id), 0) << id;
    }
    // `due` now carries its mark, so a second run finds nothing left to embed.
    EXPECT_EQ(value("email_generate_all_embeddings"), 0);
    // The folder's switch is off but the mail's own is on, which is enough for the folder run.
    EXPECT_EQ(value("email_generate_folder_embeddings", {{"folderId", "archive"}}), 1);
    EXPECT_EQ(chunks_of("folder-switch-off"), 1);
    expect_rows_consistent();

    // Each run was a finished task with its progress.
    const auto finished = sink->named("task-status-update");
    ASSERT_FALSE(finished.empty());
    // The sink records events in order, so the last status update belongs to the latest run and
    // must be its end state.
    EXPECT_EQ(finished.back().payload.at("status"), "completed");
    EXPECT_EQ(finished.back().payload.at("task_type"), "generateembeddings");
}

TEST_F(MailIndexCommandsTest, RegenerateWithoutAModelKeepsTheIndex) {
    add_email("m1", body_of(40));
    ASSERT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 1);
    context.pipeline = nullptr;
    // The missing pipeline has to be noticed before the old chunks are deleted, or the mails would
    // lose their index with no means to rebuild it.
    EXPECT_EQ(error("email_regenerate_all_embeddings"), "Embeddings manager not available");
    EXPECT_EQ(chunks_of("m1"), 1);
    expect_rows_consistent();
}

TEST_F(MailIndexCommandsTest, RegenerateReplacesEveryMailChunk) {
    // 2000 tokens give the windows 0 to 1500 and 1350 to 2000.
    add_email("a", body_of(2000));  // 2 windows
    add_email("b", body_of(40));    // 1 window
    add_email("c", "corto");        // none
    add_email("fuera", body_of(40), "inbox", false);
    // Generating a single mail turns its switch on, so the switch can only be cleared after this
    // call. The result is a mail that has chunks but is no longer wanted in the index.
    ASSERT_EQ(value("email_generate_single_embeddings", {{"messageId", "fuera"}}), 1);
    run("UPDATE emails SET include_in_rag = 0 WHERE message_id = 'fuera'");
    // A chunk of another source, which must outlive the run. It has no vector or keyword row,
    // which the consistency check accepts because it looks at mail chunks alone.
    run("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
        "VALUES ('doc', 'LocalFile', 1, 0, 'documento', x'00000000')");
    // 2 chunks from `a` and 1 from `b`. `c` is too short, and `fuera` loses its chunk without
    // getting a new one.
    EXPECT_EQ(value("email_regenerate_all_embeddings"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'"), 3);
    EXPECT_EQ(chunks_of("fuera"), 0);
    EXPECT_EQ(count("SELECT has_embeddings FROM emails WHERE message_id = 'fuera'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'LocalFile'"), 1);
    expect_rows_consistent();
}

TEST_F(MailIndexCommandsTest, CancellingTheTaskStopsABulkRunBetweenEmails) {
    for (int i = 0; i < 4; ++i) add_email(fmt::format("m{}", i), body_of(40));
    // The hook fires inside embed_batch, so the cancel arrives while the first mail is being
    // embedded. RuleGenerator ignores its cancellation token, so that mail is finished and stored,
    // and the run stops before the next one.
    generator->on_embed = [this] {
        for (const auto& task : task_manager.get_active_tasks()) task_manager.cancel_task(task.id);
    };
    // One chunk, from the mail under way when the cancel came. A cancelled run still returns its
    // count and does not fail.
    EXPECT_EQ(value("email_generate_all_embeddings"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE has_embeddings = 1"), 1);
    const auto tasks = task_manager.get_all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].status, tasks::TaskStatus::Cancelled);
    expect_rows_consistent();

    // The e-mails not reached are still due.
    generator->on_embed = nullptr;
    EXPECT_EQ(value("email_generate_all_embeddings"), 3);
}

// A mail whose body a sync rewrites while its embedding is under way: nothing of the old body is stored and the
// mail stays due; the next generation embeds and marks the new body.
TEST_F(MailIndexCommandsTest, AMailRewrittenWhileItIsEmbeddedStaysDueForItsNewBody) {
    add_email("m1", body_of(40));
    // The flag lives in the mutable lambda, and std::exchange sets it on the first call, so the
    // body is rewritten once however often the hook fires.
    generator->on_embed = [this, rewritten = false]() mutable {
        if (std::exchange(rewritten, true)) return;
        // Changes the body and resets both marks in one statement, so the result of the old body
        // must not be marked as done over them. The new text has 40 bytes, enough to give a chunk
        // later.
        run("UPDATE emails SET body_content = 'cuerpo nuevo de la reunion con el equipo', has_embeddings = 0, "
            "needs_embedding = 1 WHERE message_id = 'm1'");
    };
    // The model did return a vector, but for text that the mail no longer holds, so no chunk is
    // counted.
    EXPECT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 0);
    EXPECT_EQ(chunks_of("m1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE message_id = 'm1' AND has_embeddings = 0 AND needs_embedding = 1"),
              1);

    generator->on_embed = nullptr;
    EXPECT_EQ(value("email_generate_all_embeddings"), 1);
    // The word occurs only in the rewritten body, so a match proves which text was embedded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id = 'm1' AND chunk_text LIKE '%nuevo%'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE message_id = 'm1' AND has_embeddings = 1"), 1);
    expect_rows_consistent();
}

TEST_F(MailIndexCommandsTest, RemovalClearsAllThreeTablesAndTheMark) {
    add_email("tres", body_of(2851));
    add_email("cero", body_of(40));
    add_email("dos", body_of(2000));
    add_email("otra", body_of(40), "archive");
    // `cero` is left out on purpose: it lies in the folder cleared below but has no chunks to
    // contribute.
    for (const auto* id : {"tres", "dos", "otra"}) value("email_generate_single_embeddings", {{"messageId", id}});

    // 3 chunks of `tres` and 2 of `dos`. `otra` is in the other folder and keeps its chunk and its
    // mark, the single one counted below.
    EXPECT_EQ(value("email_delete_folder_embeddings", {{"folderId", "inbox"}}), 5);
    EXPECT_EQ(value("email_delete_folder_embeddings", {{"folderId", "ninguna"}}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE content_id IN ('tres', 'dos')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails WHERE has_embeddings = 1"), 1);
    expect_rows_consistent();

    EXPECT_EQ(value("email_delete_single_embeddings", {{"messageId", "otra"}}), 1);
    // Removing again is no error; it reports that 0 chunks went.
    EXPECT_EQ(value("email_delete_single_embeddings", {{"messageId", "otra"}}), 0);
    // The whole tables are counted, with no filter on source, since this test stores nothing but
    // mail.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts"), 0);
    EXPECT_EQ(value("email_has_embeddings", {{"messageId", "otra"}}), false);
}

TEST_F(MailIndexCommandsTest, TheRetrievalSwitchOnlyDecidesFutureBulkRuns) {
    add_email("m1", body_of(40));
    ASSERT_EQ(value("email_generate_single_embeddings", {{"messageId", "m1"}}), 1);
    EXPECT_EQ(value("email_set_rag_enabled", {{"messageId", "m1"}, {"enabled", false}}), nullptr);
    EXPECT_EQ(count("SELECT include_in_rag FROM emails WHERE message_id = 'm1'"), 0);
    // Switching a mail off leaves its chunks and its mark in place; removing them takes a delete
    // command or a full regeneration.
    EXPECT_EQ(value("email_has_embeddings", {{"messageId", "m1"}}), true);
    // An unknown mail is accepted silently: the reply is null, just as for a known one.
    EXPECT_EQ(value("email_set_rag_enabled", {{"messageId", "nadie"}, {"enabled", true}}), nullptr);
    EXPECT_EQ(error("email_set_rag_enabled", {{"messageId", "m1"}}),
              "invalid args `enabled` for command `email_set_rag_enabled`: command email_set_rag_enabled missing "
              "required key enabled");
}

TEST_F(MailIndexCommandsTest, KeywordRebuildLeavesOneRowPerChunkAndOtherSourcesAlone) {
    add_email("a", body_of(2851));
    add_email("b", body_of(2000));
    add_email("c", body_of(2851, 'c'));  // 3 + 2 + 3 = 8 chunks, one removed below
    EXPECT_EQ(value("email_generate_all_embeddings"), 8);
    // The vector row has to go first: both statements find their target through the highest chunk
    // id, which would name another chunk once this one was deleted.
    run("DELETE FROM unified_vec_embeddings WHERE embedding_id = (SELECT MAX(id) FROM unified_embeddings)");
    run("DELETE FROM unified_embeddings WHERE id = (SELECT MAX(id) FROM unified_embeddings)");
    // Stale rows: the removed chunk's keyword row, duplicates of earlier writers, and another source's keyword row.
    run("INSERT INTO unified_chunks_fts (chunk_text, content_id, source_type) SELECT chunk_text, content_id, "
        "source_type FROM unified_embeddings WHERE source_type = 'Email' AND (chunk_index = 0 OR content_id = 'a')");
    run("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (900, 'nota', 'n1', "
        "'OneNotePage')");
    // The 8 original keyword rows, one of them now without its chunk, plus 5 copies: the three
    // chunks of `a` and the first ones of `b` and `c`.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'Email'"), 13);
    // One row for each of the 7 remaining chunks, so the 13 rows are replaced and not added to.
    EXPECT_EQ(value("email_rebuild_fts"), 7);
    expect_rows_consistent();
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE rowid = 900 AND source_type = 'OneNotePage'"), 1);
}

TEST_F(MailIndexCommandsTest, AKeywordRebuildReplacesStrayRows) {
    add_email("a", body_of(40));
    ASSERT_EQ(value("email_generate_single_embeddings", {{"messageId", "a"}}), 1);
    // A mail keyword row with no chunk, and another source's rows on the mail chunks' ids: the mail chunks' own
    // rows take their places and the stray mail row goes.
    run("DELETE FROM unified_chunks_fts WHERE source_type = 'Email'");
    run("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (500, 'viejo', 'a', "
        "'Email')");
    // Takes the row ids that the mail chunks' keyword rows need. This works only after the delete
    // above, because a row id can be used once in the table.
    run("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) SELECT id, 'x', 'n1', "
        "'OneNotePage' FROM unified_embeddings WHERE content_id = 'a'");
    // Read before the rebuild, so that the expected number does not depend on what the rebuild
    // does.
    const auto chunks = count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'");
    EXPECT_EQ(value("email_rebuild_fts"), chunks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE chunk_text = 'viejo'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts WHERE source_type = 'OneNotePage'"), 0);
    // Joins on the row id and compares the texts, since a plain count would also pass with rows
    // under the wrong ids or with the wrong words.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts f JOIN unified_embeddings e ON e.id = f.rowid WHERE "
                    "f.source_type = 'Email' AND f.chunk_text = e.chunk_text"),
              chunks);
}

}  // namespace
}  // namespace mail_index_test
