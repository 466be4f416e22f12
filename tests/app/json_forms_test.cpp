/*
 * Builds Task and TokenUsage values, passes them through task_json and token_usage_json, and
 * checks the exact text from write_sorted or single members of the result. The text comparisons
 * need the writer to order keys alphabetically, whatever order the structs declare them in. Two
 * spellings of an absent value are pinned here: a null member, or no member at all.
 */
#include "state/json_forms.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json/json_value.h"
#include "core/json/writer.h"

namespace {

using namespace lumora::app;

// With only id and started_at set, the remaining members pin the defaults of Task: not
// cancellable, pending, indexfolder.
TEST(TaskJson, ANewTaskHasNullsAndNoDisplayName) {
    Task task;
    task.id = "t-1";
    task.started_at = 1700000000;
    EXPECT_EQ(core::json::write_sorted(task_json(task)),
              R"({"cancellable":false,"completed_at":null,"error":null,"id":"t-1","progress":null,)"
              R"("started_at":1700000000,"status":"pending","task_type":"indexfolder"})");
}

TEST(TaskJson, EnumerationSpellings) {
    Task task;
    const std::pair<TaskType, const char*> types[] = {
        {TaskType::RegenerateImageEmbeddings, "regenerateimageembeddings"},
        {TaskType::IndexFolder, "indexfolder"},
        {TaskType::GenerateEmbeddings, "generateembeddings"},
        {TaskType::DownloadFile, "downloadfile"},
    };
    for (auto [type, text] : types) {
        task.task_type = type;
        EXPECT_EQ(task_json(task)["task_type"], text);
    }
    const std::pair<TaskStatus, const char*> statuses[] = {
        {TaskStatus::Pending, "pending"},     {TaskStatus::Running, "running"},
        {TaskStatus::Completed, "completed"}, {TaskStatus::Failed, "failed"},
        {TaskStatus::Cancelled, "cancelled"},
    };
    for (auto [status, text] : statuses) {
        task.status = status;
        EXPECT_EQ(task_json(task)["status"], text);
    }
}

TEST(TaskJson, ProgressWidensTheFloatAndWritesNullForNonFinite) {
    Task task;
    task.status = TaskStatus::Cancelled;
    task.completed_at = 1700000100;
    task.display_name = "Docs";
    task.progress = TaskProgress{3, 30, 0.1f, std::nullopt};
    auto json = task_json(task);
    // 0.1f has no exact binary form, and widened to double it prints as 0.10000000149011612; a
    // writer using the float's shortest form would give 0.1 and fail.
    const std::string text = core::json::write_sorted(json);
    EXPECT_NE(text.find(R"("progress":{"current":3,"message":null,"percentage":0.10000000149011612,"total":30})"),
              std::string::npos)
        << text;
    EXPECT_EQ(json["completed_at"], 1700000100);
    EXPECT_EQ(json["display_name"], "Docs");
    // JSON has no spelling for NaN, so the member stays but turns null.
    task.progress->percentage = std::nanf("");
    EXPECT_TRUE(task_json(task)["progress"]["percentage"].is_null());
}

TEST(TokenUsageJson, UnknownCountsAreLeftOut) {
    TokenUsage usage{10, 5, 15, std::nullopt, std::nullopt};
    EXPECT_EQ(core::json::write_sorted(token_usage_json(usage)),
              R"({"completion_tokens":5,"prompt_tokens":10,"total_tokens":15})");
    usage.cached_input_tokens = 4;
    auto json = token_usage_json(usage);
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json["cached_input_tokens"], 4);
    // Each count that becomes known adds exactly one key: three at first, then four, now five.
    usage.reasoning_tokens = 2;
    EXPECT_EQ(token_usage_json(usage).size(), 5u);
}

}  // namespace
