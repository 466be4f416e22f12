// The records of scheduled runs: the outcome columns of a task's row (success, skip, failure with the switch-off
// after five in a row), the due-task query, and the conversation written into the task's thread.
#include "cron_runner_fixture.h"
#include "scheduler/runner/run_records.h"

namespace cron_test {
namespace {

using namespace std::chrono_literals;

using Records = CronFixture;

// Each outcome recomputes the next run, but a skip leaves the last run and the error count alone,
// since the task did not actually run.
TEST_F(Records, OutcomesMoveTheNextRunAndOnlySuccessAndFailureTouchTheLastRunAndTheCount) {
    struct Case {
        const char* outcome;
        std::int32_t count_before;
        std::int32_t count_after;
        bool last_run_written;
        const char* status;
    };
    // The starting counts are never zero, so a reset (4 to 0), an untouched count (3 to 3) and an
    // increment (1 to 2) can be told apart.
    const Case cases[] = {
        {"success", 4, 0, true, "success"},
        {"skip", 3, 3, false, "skipped: modelos no listos"},
        {"failure", 1, 2, true, "error: sin red"},
    };
    for (const auto& c : cases) {
        const auto task = create("*/5 * * * *");
        // The stored next run is pushed far into the past, so finding 12:05 afterwards proves that
        // the recording computed it anew.
        sql(fmt::format("UPDATE scheduled_tasks SET consecutive_errors = {}, next_run = '2020-01-01T00:00:00+00:00' "
                        "WHERE id = '{}'",
                        c.count_before, task.id));
        const std::string outcome = c.outcome;
        auto done = outcome == "success" ? store_->record_task_success(task.id)
                    : outcome == "skip"  ? store_->record_task_skip(task.id, "modelos no listos")
                                         : store_->record_task_failure(task.id, "sin red");
        ASSERT_TRUE(done) << c.outcome << ": " << done.error().message();
        const auto row = reload(task.id);
        EXPECT_EQ(row.next_run, "2025-01-03T12:05:00+00:00") << c.outcome;
        EXPECT_EQ(row.consecutive_errors, c.count_after) << c.outcome;
        // A fresh task has no last run, so a value here can only come from the recording.
        EXPECT_EQ(row.last_run.has_value(), c.last_run_written) << c.outcome;
        EXPECT_EQ(row.last_status, c.status);
        // Two failures in a row are still below the limit of five, so even the failure case stays
        // enabled.
        EXPECT_TRUE(row.enabled);
    }
}

// The counter and the switch-off are followed one failure at a time, then the way back through
// enabling is checked.
TEST_F(Records, TheFifthFailureInARowSwitchesTheTaskOffAndSwitchingOnClearsTheCount) {
    const auto task = create("* * * * *");
    for (int failure = 1; failure <= 5; ++failure) {
        ASSERT_TRUE(store_->record_task_failure(task.id, "fallo"));
        const auto row = reload(task.id);
        EXPECT_EQ(row.consecutive_errors, failure);
        // Failures one to four leave the task on; the fifth turns it off in the same recording
        // that raises the count to 5.
        EXPECT_EQ(row.enabled, failure < 5) << failure;
    }
    // Moving on by 90 seconds separates the stored next run from a new one: enabling has to start
    // from the current time and give 12:02.
    clock_.advance(90s);
    ASSERT_TRUE(store_->set_scheduled_task_enabled(task.id, true));
    const auto row = reload(task.id);
    EXPECT_EQ(row.consecutive_errors, 0);
    EXPECT_EQ(row.next_run, "2025-01-03T12:02:00+00:00");
}

TEST_F(Records, RecordingsWriteNothingWhenTheScheduleIsUnreadableOrTheTaskIsGone) {
    const auto task = create("* * * * *");
    // Minute 99 is out of range, and writing it by SQL gets round the check that creation makes.
    sql(fmt::format("UPDATE scheduled_tasks SET schedule_expr = '99 * * * *' WHERE id = '{}'", task.id));
    // All three recordings run before the loop body starts, so the row checks further down cover
    // their combined effect.
    for (auto result : {store_->record_task_failure(task.id, "x"), store_->record_task_success(task.id),
                        store_->record_task_skip(task.id, "modelos no listos")}) {
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message().starts_with("Invalid cron expression '99 * * * *'"))
            << result.error().message();
    }
    // The next run must be computable before anything is written; otherwise a failure could raise
    // the count while next_run stayed behind.
    const auto row = reload(task.id);
    EXPECT_EQ(row.consecutive_errors, 0);
    EXPECT_FALSE(row.last_status);
    EXPECT_EQ(row.next_run, task.next_run);

    // With no such row there is no schedule to read, and each recording reports the missing id
    // instead of succeeding without effect.
    for (auto result : {store_->record_task_failure("gone", "x"), store_->record_task_success("gone"),
                        store_->record_task_skip("gone", "modelos no listos")}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Task not found: gone");
    }
}

TEST_F(Records, DueTasksAreTheEnabledOnesAtOrBeforeNowAndUnreadableSettingsReadAsNone) {
    // The next runs are 12:01 today for due and off, and 1 January of the next year for later, so
    // each of the other two is left out for a different reason.
    const auto due = create("* * * * *");
    const auto later = create("0 0 1 1 *");
    const auto off = create("* * * * *");
    ASSERT_TRUE(store_->set_scheduled_task_enabled(off.id, false));
    // The doubled brace is an escape for fmt; the stored text is {no json, which does not parse.
    sql(fmt::format("UPDATE scheduled_tasks SET generation_config = '{{no json' WHERE id = '{}'", due.id));
    // One millisecond before the run time nothing is due yet.
    auto before = store_->get_due_tasks("2025-01-03T12:00:59.999+00:00");
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty());
    // The limit is inclusive: a task whose next run equals the given time is returned.
    auto at = store_->get_due_tasks("2025-01-03T12:01:00+00:00");
    ASSERT_TRUE(at);
    ASSERT_EQ(at->size(), 1u);
    EXPECT_EQ(at->at(0).id, due.id);
    // Broken settings do not hold the task back; it is still due and simply carries no settings.
    EXPECT_FALSE(at->at(0).generation_config);
    (void)later;
}

// Builds a response with every kind of extra content and checks both the visible text and the
// metadata made from it.
TEST(RunTranscript, MediaTagsToolStepsSourcesAndReasoning) {
    lumora::chat::ChatResponse response;
    response.message = "Listo";
    response.text_segments = {"Busco. ", "Listo"};
    // Empty but present reasoning is kept as an empty string in the metadata, not dropped as if
    // there were none.
    response.reasoning_content = "";
    // The ampersand and the quotes would break the path attribute of the tag, so they must come
    // out escaped.
    response.generated_images = {"/tmp/a&b.png", "/tmp/\"c\".png"};
    response.generated_videos = {"/tmp/v.mp4"};
    response.tool_history = {{"c1", "search_web", "{}", "r"}, {"c2", "scrape_url", "{}", "r"},
                             {"c3", "search_web", "{}", "r"}};
    lumora::chat::Citation source;
    source.citation_type = lumora::chat::CitationType::Web;
    source.ref_number = 1;
    source.id = 9;
    source.name = "Página";
    source.path = "https://example.com";
    source.tool_name = "search_web";
    source.excerpt = "not stored";
    response.citations = {source};

    const auto out = lumora::scheduler::build_run_transcript(response, "t-1");
    // Images come first in their own order, then videos, with a blank line between tags.
    const std::string tags = "<generated-image path=\"/tmp/a&amp;b.png\" alt=\"Imagen generada\"/>\n\n"
                             "<generated-image path=\"/tmp/&quot;c&quot;.png\" alt=\"Imagen generada\"/>\n\n"
                             "<generated-video path=\"/tmp/v.mp4\" alt=\"Video generado\"/>";
    // The visible text comes from message, not from the joined segments, so "Busco. " is absent
    // here.
    EXPECT_EQ(out.assistant_content, "Listo\n\n" + tags);
    const auto meta = nlohmann::json::parse(out.assistant_metadata);
    // The same tags are also the last part, so a thread drawn from the parts shows the media too.
    EXPECT_EQ(meta["parts"].back(), (nlohmann::json{{"text", tags}, {"type", "text"}}));
    ASSERT_EQ(meta["tool_calls"].size(), 3u);
    // The steps keep the order of the tool history, numbered from zero, although search_web occurs
    // twice.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(meta["tool_calls"][i]["iteration"], i);
        EXPECT_EQ(meta["tool_calls"][i]["stage"], "complete");
    }
    EXPECT_EQ(meta["reasoning_content"], "");
    EXPECT_FALSE(meta.contains("token_usage"));
    // nlohmann::json sorts object keys, so the dump can be compared as exact text. That also
    // proves the excerpt is left out and that unset fields are written as null.
    EXPECT_EQ(meta["numbered_sources"][0].dump(),
              R"({"citation_type":"web","end_datetime":null,"id":9,"location":null,"name":"Página",)"
              R"("origin":"toolresult","path":"https://example.com","ref_number":1,"start_datetime":null,)"
              R"("tool_name":"search_web"})");
    EXPECT_EQ(out.user_metadata, R"({"source":"cron_scheduler","task_id":"t-1"})");
}

// A call the run refused is stored as refused, with why, in the steps and in the parts the thread is drawn from.
TEST(RunTranscript, ARefusedCallIsStoredAsFailedWithItsReason) {
    lumora::chat::ChatResponse response;
    response.message = "No pude";
    response.text_segments = {"No pude"};
    const std::string why = "Tool skipped: Herramienta 'shell_exec' no disponible en las ejecuciones programadas";
    // The extra true marks the first call as refused; the second leaves the flag at its default
    // and counts as complete.
    response.tool_history = {{"c1", "shell_exec", R"({"command":"ls"})", why, true}, {"c2", "read_file", "{}", "ok"}};

    const auto meta = nlohmann::json::parse(lumora::scheduler::build_run_transcript(response, "t-1").assistant_metadata);
    ASSERT_EQ(meta["tool_calls"].size(), 2u);
    EXPECT_EQ(meta["tool_calls"][0]["stage"], "error");
    EXPECT_EQ(meta["tool_calls"][0]["error_message"], why);
    EXPECT_EQ(meta["tool_calls"][1]["stage"], "complete");
    EXPECT_FALSE(meta["tool_calls"][1].contains("error_message"));
    std::vector<nlohmann::json> calls;
    // The parts also hold text, so the tool calls are picked out before their positions are
    // compared.
    for (const auto& part : meta["parts"])
        if (part["type"] == "tool-call") calls.push_back(part);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["stage"], "error");
    // The parts spell the key errorMessage, while the tool_calls entries spell it error_message;
    // readers of each depend on their own form.
    EXPECT_EQ(calls[0]["errorMessage"], why);
    EXPECT_EQ(calls[1]["stage"], "complete");
}

TEST_F(Records, AConversationIsStoredWholeOrNotAtAll) {
    // The thread starts with updated_at 1, so any later touch of it shows.
    sql("INSERT INTO chat_threads (id, title, created_at, updated_at, source) VALUES (5, 'T', 1, 1, 'scheduler')");
    lumora::chat::ChatResponse response;
    response.message = "Hola";
    response.text_segments = {"Hola"};
    const auto transcript = lumora::scheduler::build_run_transcript(response, "t-1");

    // The trigger lets the user's message in and aborts on the assistant's, which makes the write
    // fail partway through.
    sql("CREATE TRIGGER refuse_answers BEFORE INSERT ON chat_messages WHEN NEW.role = 'assistant' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(lumora::scheduler::persist_conversation(*pool_, 5, "Pregunta", transcript, 100, 200));
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
    // The rollback covers the thread row as well as the messages.
    EXPECT_EQ(count("SELECT updated_at FROM chat_threads WHERE id = 5"), 1);

    sql("DROP TRIGGER refuse_answers");
    ASSERT_TRUE(lumora::scheduler::persist_conversation(*pool_, 5, "Pregunta", transcript, 100, 200));
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE role = 'user' AND created_at = 100"), 1);
    // The answer is stamped one above the question's 100, so sorting by time keeps the question
    // first; the 200 goes only to the thread.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE role = 'assistant' AND created_at = 101"), 1);
    EXPECT_EQ(count("SELECT updated_at FROM chat_threads WHERE id = 5"), 200);
}

}  // namespace
}  // namespace cron_test
