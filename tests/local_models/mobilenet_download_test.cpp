// The MobileNet download as a task, against a loopback model hub.
#include "local_models/mobilenet_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "local_models/model_files.h"
#include "log/folders.h"
#include "support/file_server_peer.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "tasks/task_manager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lumora::local_models;
using testing_support::FileFault;
using testing_support::FileServerPeer;

// Serves as both the path the hub answers on and the tail of the download URL, so the two cannot
// drift apart.
constexpr const char* hub_path = "/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx";

// Runs the real download against a loopback hub with a recording sink, so one test can compare the
// answer, the file on disk, the requests and the task events.
class MobilenetDownload : public ::testing::Test {
protected:
    MobilenetDownload() {
        lumora::Folders::Environment env;
        env.appdata = root.path().string();
        folders.emplace(env);
        settings.url = hub.url(hub_path);
        // The short delay keeps the tests with retries quick. The stall limit exceeds the 30
        // seconds the cancellation test waits, so a timeout there cannot be mistaken for a
        // cancellation.
        settings.manager.retry_base_delay = 1ms;
        settings.manager.stall_timeout = 60s;
    }
    // The file is written under this name from the start, which is why a partial model can be
    // found and resumed here.
    fs::path model_file() const { return root.path() / "lumora" / "models" / "mobilenet_v3_small.onnx"; }

    core::Result<DownloadStatus> download() { return download_mobilenet(*folders, tasks, settings); }

    // The task events as (status, progress message or ""), in order.
    std::vector<std::pair<std::string, std::string>> task_story() const {
        // A null progress, as in the pending event, becomes an empty message.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : sink->named("task-status-update")) {
            const auto& p = e.payload["progress"];
            out.emplace_back(e.payload["status"].get<std::string>(), p.is_null() ? "" : p["message"].get<std::string>());
        }
        return out;
    }

    testing_support::TempDir root{"mobilenet-download"};
    std::optional<lumora::Folders> folders;
    FileServerPeer hub;
    // Declared before `tasks`, which takes it in its initialiser.
    std::shared_ptr<testing_support::RecordingEventSink> sink = std::make_shared<testing_support::RecordingEventSink>();
    lumora::tasks::TaskManager tasks{sink};
    MobilenetDownloadSettings settings;
};

TEST_F(MobilenetDownload, DownloadsAsATaskWhoseProgressPrecedesItsEnd) {
    // 10,200,000 bytes is under 10 MiB but within 5% of it. Divided by 1,048,576 it gives 9.727,
    // hence the 9.73 MB in the answer.
    hub.serve(hub_path, std::string(10'200'000, 'm'));
    auto answer = download();
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(core::json::record_to_json(*answer).dump(),
              R"j({"success":true,"message":"Model downloaded successfully (9.73 MB)","location":")j" +
                  model_file().string() + R"j("})j");
    EXPECT_EQ(fs::file_size(model_file()), 10'200'000u);
    using Story = std::vector<std::pair<std::string, std::string>>;
    // The body ends before the first progress step is reached, so the only running event is the
    // one sent at the end.
    EXPECT_EQ(task_story(), (Story{{"pending", ""},
                                   {"running", "Downloading MobileNet V3 - 100.0%"},
                                   {"completed", "Downloading MobileNet V3 - 100.0%"}}));
    const auto first = sink->named("task-status-update").front().payload;
    EXPECT_EQ(first["task_type"], "downloadfile");
    EXPECT_EQ(first["display_name"], "Downloading MobileNet V3");
    EXPECT_EQ(first["cancellable"], true);
}

TEST_F(MobilenetDownload, ExactlyTenMebibytesReportAtTheStepAndAtTheEnd) {
    // Exactly 10 MiB reaches the progress step with its last byte. The step report and the closing
    // report are both sent, with the same text, and neither is dropped as a duplicate.
    hub.serve(hub_path, std::string(10'485'760, 'm'));
    ASSERT_TRUE(download());
    using Story = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(task_story(), (Story{{"pending", ""},
                                   {"running", "Downloading MobileNet V3 - 100.0%"},
                                   {"running", "Downloading MobileNet V3 - 100.0%"},
                                   {"completed", "Downloading MobileNet V3 - 100.0%"}}));
}

TEST_F(MobilenetDownload, AnInstalledModelIsNotFetchedAndAStalePartIsCleanedUp) {
    // 9.5 MiB is the lower edge of the 5% range around 10 MiB, so the file still counts as the
    // whole model.
    ASSERT_TRUE(testing_support::write_file(model_file(), std::string(9 * 1024 * 1024 + 512 * 1024, 'i')));
    auto installed = download();
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->message, "Model already installed");
    EXPECT_EQ(installed->location, model_file().string());
    EXPECT_EQ(hub.request_count(), 0u);
    EXPECT_TRUE(sink->events().empty());  // no task

    // Without this the second call would again stop at the installed model and never reach the
    // cleanup.
    fs::remove(model_file());
    const fs::path stale = model_file().parent_path() / "mobilenet_v3_small.onnx.part";
    ASSERT_TRUE(testing_support::write_file(stale, "old"));
    hub.serve(hub_path, std::string(10'000'000, 'n'));
    ASSERT_TRUE(download());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(fs::file_size(model_file()), 10'000'000u);
}

TEST_F(MobilenetDownload, APartialModelIsResumed) {
    const std::string model(10'485'760, 'r');
    hub.serve(hub_path, model);
    // 4 MiB under the final name is far too small to count as installed, so the download starts
    // and continues from it.
    ASSERT_TRUE(testing_support::write_file(model_file(), model.substr(0, 4'194'304)));
    ASSERT_TRUE(download());
    ASSERT_EQ(hub.request_count(), 1u);
    // 4,194,304 is the length already on disk and therefore the offset of the first missing byte.
    // Comparing the whole file afterwards shows that the rest was appended, not written over the
    // start.
    EXPECT_EQ(hub.requests()[0].header("Range"), "bytes=4194304-");
    EXPECT_EQ(testing_support::read_file(model_file()), model);
}

TEST_F(MobilenetDownload, FailuresFailTheTaskWithTheLastAttemptsError) {
    hub.serve(hub_path, "x");
    hub.always(hub_path, FileFault::answer_status(404));
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "Download failed: HTTP error: 404 Not Found");
    // A 404 is retried like other failures, so the hub sees four requests before the last error is
    // reported.
    EXPECT_EQ(hub.request_count(), 4u);
    auto all = tasks.get_all_tasks();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status, lumora::tasks::TaskStatus::Failed);
    // The task holds the plain error; the "Download failed: " prefix is added only to the caller's
    // answer.
    EXPECT_EQ(all[0].error, "HTTP error: 404 Not Found");

    // A body far from 10 MiB is refused as well.
    hub.serve(hub_path, std::string(1000, 's'));
    auto small = download();
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().message(), "Download failed: Downloaded file size outside acceptable range (±5% of expected)");
    // A refused body is removed. Cancellation differs, as it keeps what has arrived.
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(MobilenetDownload, CancellingTheTaskStopsTheTransfer) {
    // With the step and the chunks at 1024 bytes, progress is reported well before the stall at
    // 8192. At the larger default step there would be no report to wait for.
    settings.manager.progress_step = 1024;
    hub.set_chunk_size(1024);
    hub.serve(hub_path, std::string(10'485'760, 'c'));
    hub.fail_next(hub_path, {FileFault::stall_after(8192)});
    auto running = std::async(std::launch::async, [&] { return download(); });
    // Waiting for a report makes sure that the transfer has begun before it is cancelled.
    ASSERT_TRUE(sink->wait_for("task-notification", 1));  // the first progress report
    const auto active = tasks.get_active_tasks();
    ASSERT_EQ(active.size(), 1u);
    tasks.cancel_task(active[0].id);
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    auto answer = running.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "Download failed: Download cancelled by user");
    EXPECT_EQ(tasks.get_task(active[0].id)->status, lumora::tasks::TaskStatus::Cancelled);
    // The single request shows that cancelling ends the retries too.
    EXPECT_EQ(hub.request_count(), 1u);
    EXPECT_TRUE(fs::exists(model_file()));  // kept for the next call to resume
}

TEST_F(MobilenetDownload, TwoCallsAtOnceDownloadOnce) {
    hub.set_chunk_size(1 << 20);
    hub.serve(hub_path, std::string(10'485'760, 't'));
    auto first = std::async(std::launch::async, [&] { return download(); });
    auto second = std::async(std::launch::async, [&] { return download(); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a && b);
    // Either thread may win, so the messages are sorted before they are compared. The loser waits
    // for the winner and then finds the model installed.
    std::vector<std::string> messages{a->message, b->message};
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"Model already installed", "Model downloaded successfully (10.00 MB)"}));
    EXPECT_EQ(hub.request_count(), 1u);
}

TEST(DownloadProgress, TaskProgressOfBothDownloads) {
    lumora::downloads::TransferProgress report;
    report.downloaded_bytes = 512;
    // A total of 0 means the size is unknown; the percentage must then be 0 and not the result of
    // a division by zero.
    report.total_bytes = 0;
    auto unknown = mobilenet_task_progress(report);
    EXPECT_EQ(unknown.percentage, 0.0f);
    EXPECT_EQ(unknown.message, "Downloading MobileNet V3 - 0.0%");

    // 200 of 400 bytes is 50%: the percentage covers the current file, while the 3 in the message
    // is its place among the five.
    auto file = embedding_task_progress(3, 200, 400, "tokenizer.json");
    EXPECT_EQ(file.current, 200u);
    EXPECT_EQ(file.total, 400u);
    EXPECT_FLOAT_EQ(file.percentage, 50.0f);
    EXPECT_EQ(file.message, "[3/5] tokenizer.json");
}

}  // namespace
