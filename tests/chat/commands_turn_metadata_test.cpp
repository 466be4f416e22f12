// The stored and emitted documents of a chat turn: attachment typing, numbered sources, tool-call pairing in both
// forms, token usage forms and the answer documents.
#include <gtest/gtest.h>

#include "chat/commands/turn_metadata.h"

namespace {

using namespace lumora::chat;
using core::Json;

// The extension is matched in any letter case, and a leading dot as in `.bashrc` does not start
// one. A path whose last part is `..` yields no usable name and gets the fallback `archivo`, while
// a trailing slash is ignored, so `/a/b/` is named `b`.
TEST(CommandsTurnMetadata, UserMetadataOnlyWithAttachmentsOrItems) {
    EXPECT_EQ(user_turn_metadata({}, {}), std::nullopt);
    EXPECT_EQ(attachment_entry("/a/FOTO.JPG").dump(), R"({"name":"FOTO.JPG","path":"/a/FOTO.JPG","type":"image"})");
    EXPECT_EQ(attachment_entry("/a/..").dump(), R"({"name":"archivo","path":"/a/..","type":"document"})");
    EXPECT_EQ(attachment_entry("/a/.bashrc")["type"], "document");
    EXPECT_EQ(attachment_entry("/a/b/")["name"], "b");
}

// Optional fields that were not set are written as null and plain strings as empty text, so a
// reader finds the same keys in each source.
TEST(CommandsTurnMetadata, NumberedSourceWritesNullsAndNoScore) {
    Citation c;
    c.citation_type = CitationType::Note;
    c.ref_number = 2;
    c.id = 9;
    c.name = "Página";
    c.origin = CitationOrigin::Recall;
    EXPECT_EQ(numbered_source_entry(c).dump(),
              R"({"citation_type":"note","end_datetime":null,"excerpt":null,"id":9,"location":null,"name":"Página",)"
              R"("origin":"recall","page_number":null,"path":"","ref_number":2,"section_title":null,)"
              R"("start_datetime":null,"tool_name":""})");
}

TEST(CommandsTurnMetadata, SuccessFormPairsTheKthCallWithTheKthCompletion) {
    // Three calls of the same tool meet two completions of that name; `other` matches no call and
    // is passed over. Call 1 takes the first completion and call 2 the second, an error. Call 3 is
    // left without one, so its iteration is null and its stage falls back to `complete`.
    const std::vector<ToolCallRecord> history{{"1", "read_file", "{}", "r1"}, {"2", "read_file", "{}", "r2"},
                                              {"3", "read_file", "{}", "r3"}};
    const std::vector<Json> completions{
        Json{{"name", "read_file"}, {"iteration", 0}, {"stage", "complete"}, {"elapsed_ms", 5}, {"result_text", "a"}},
        Json{{"name", "other"}, {"iteration", 0}},
        Json{{"name", "read_file"}, {"iteration", 1}, {"stage", "error"}, {"error_message", "x"}}};
    auto entries = success_tool_entries(history, completions);
    ASSERT_EQ(entries.size(), 3u);
    // `result` comes from the call's record and `result_text` from the completion, so both are
    // kept even when they differ.
    EXPECT_EQ(entries[0].dump(),
              R"({"arguments":"{}","elapsed_ms":5,"id":"1","iteration":0,"name":"read_file","pipeline_metadata":null,)"
              R"("result":"r1","result_count":null,"result_preview":null,"result_text":"a","stage":"complete"})");
    EXPECT_EQ(entries[1]["stage"], "error");
    EXPECT_EQ(entries[1]["error_message"], "x");
    EXPECT_EQ(entries[2]["iteration"], nullptr);
    EXPECT_EQ(entries[2]["stage"], "complete");
}

// The call's own result decides: a refused call with no streamed failure to pair (or paired with a completion) is
// stored as failed, with its result as the reason.
TEST(CommandsTurnMetadata, ARefusedCallIsStoredAsFailedWhateverItIsPairedWith) {
    // The last value marks the call as refused. The first call is paired with a completion that
    // says `complete`, which the mark overrides; the second has nothing to pair with. Both end as
    // errors that carry their own result text.
    const std::vector<ToolCallRecord> history{{"1", "shell_exec", "{}", "Tool skipped: no", true},
                                              {"2", "fs_write_file", "{}", "Tool skipped: tampoco", true}};
    const std::vector<Json> completions{Json{{"name", "shell_exec"}, {"iteration", 0}, {"stage", "complete"}}};
    auto entries = success_tool_entries(history, completions);
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i]["stage"], "error");
        EXPECT_EQ(entries[i]["error_message"], history[i].result);
    }
}

TEST(CommandsTurnMetadata, ErrorFormPairsByNameAndIterationThenAppendsTheRest) {
    // Start `a` is a search in iteration 1, so it skips the completion from iteration 0 and takes
    // the second one. Start `b` has no completion and stays `running`.
    const std::vector<Json> starts{Json{{"id", "a"}, {"name", "search"}, {"iteration", 1}, {"arguments", nullptr}},
                                   Json{{"id", "b"}, {"name", "read"}, {"iteration", 0}, {"arguments", "{}"}}};
    const std::vector<Json> completions{Json{{"name", "search"}, {"iteration", 0}, {"stage", "complete"}},
                                        Json{{"name", "search"}, {"iteration", 1}, {"stage", "complete"},
                                             {"result_count", nullptr}, {"elapsed_ms", 4}}};
    auto entries = error_tool_entries(starts, completions);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].dump(), R"({"arguments":null,"elapsed_ms":4,"id":"a","iteration":1,"name":"search",)"
                                 R"("result_count":null,"stage":"complete"})");
    EXPECT_EQ(entries[1]["stage"], "running");
    // The search from iteration 0 belongs to no start. It is appended after the starts as it came,
    // without an id or arguments, so it is not lost.
    EXPECT_EQ(entries[2].dump(), R"({"iteration":0,"name":"search","stage":"complete"})");
}

TEST(CommandsTurnMetadata, AnswerDocumentsCarryEveryKeyOfTheirForm) {
    ChatResponse response;
    response.message = "hola";
    response.finish_reason = "cancelled";
    // In order: prompt, completion and total tokens, then reasoning, which is unknown here, and
    // cached input.
    response.token_usage = TokenUsage{10, 2, 12, std::nullopt, 3};
    // 40 is the elapsed time in milliseconds and 7 the thread id.
    auto docs = answer_documents(response, "hola", {}, {Json{{"type", "text"}, {"text", "hola"}}}, 40, 7);
    EXPECT_EQ(docs.metadata.dump(),
              R"({"elapsed_ms":40,"parts":[{"text":"hola","type":"text"}],"status":"cancelled","token_usage":)"
              R"({"cached_input_tokens":3,"completion_tokens":2,"prompt_tokens":10,"reasoning_tokens":null,)"
              R"("total_tokens":12}})");
    // The two documents differ in how they treat unknown usage: the stored metadata writes
    // `reasoning_tokens` as null, and the emitted payload leaves the key out. The thread id, the
    // finish reason and the full text appear only in the payload.
    EXPECT_EQ(docs.payload.dump(),
              R"({"citations":[],"context_size_tokens":null,"elapsed_ms":40,"finish_reason":"cancelled",)"
              R"("fullContent":"hola","parts":[{"text":"hola","type":"text"}],"reasoning_content":null,)"
              R"("status":"cancelled","threadId":7,"token_usage":{"cached_input_tokens":3,"completion_tokens":2,)"
              R"("prompt_tokens":10,"total_tokens":12},"tool_calls":[]})");
    EXPECT_EQ(short_cancelled_payload(7).dump(),
              R"({"finish_reason":"cancelled","fullContent":"","status":"cancelled","threadId":7})");
    // Without a reason the `error` key is absent rather than null or empty.
    EXPECT_EQ(error_answer_metadata({}, "", {}).dump(), R"({"parts":[],"status":"error"})");
    EXPECT_EQ(error_answer_metadata({}, "", {}, "Sin respuesta.").dump(), R"({"error":"Sin respuesta.","parts":[],"status":"error"})");
}

}  // namespace
