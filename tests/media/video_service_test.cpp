/*
 * Runs VideoService through a whole job against scripted routes: create, poll until the status is
 * final, download, and delete at the service when the job is given up. The outcome is a variant,
 * with a list of paths on success and a message text on failure, and the tests check it together
 * with the requests the peer saw. Tests with real waits use intervals of milliseconds, while those
 * about the time limit and the back-off put in a clock that only pretends to sleep. Progress
 * reports are collected in the fixture and read once the call has returned.
 */
#include "media_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>


namespace media_test {
namespace {

using lumora::media::VideoService;
using lumora::media::VideoServiceOptions;
using lumora::tools::VideoCreateBody;
using lumora::tools::VideoGenerationOutcome;
using testing_support::RecordedRequest;
using testing_support::ScriptedResponse;

// A clock whose sleeps return at once, moving its time to their end; it records how long each sleep was (s).
class InstantClock final : public core::Clock {
public:
    core::SteadyTime steady_now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Derived from the steady time, so both clocks advance together. It takes no lock itself:
    // steady_now() does, and this mutex cannot be locked twice by one thread.
    core::SystemTime system_now() const override { return core::SystemTime(steady_now().time_since_epoch()); }
    // Ignores the token and succeeds every time, so a run on this clock cannot be interrupted in a
    // sleep.
    core::Result<void> sleep_until(core::SteadyTime deadline, const core::CancellationToken&) const override {
        std::lock_guard lock(mutex_);
        // Cast to whole seconds, cutting any fraction: a sleep of 1.5 s is recorded as 1.
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - now_).count());
        // A deadline already past leaves the time as it is, so the clock never runs backwards.
        if (deadline > now_) now_ = deadline;
        return {};
    }
    std::vector<long> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    // Mutable because the overridden methods are const, and sleeping still has to move the time.
    mutable core::SteadyTime now_{};
    mutable std::vector<long> sleeps_;
};

struct Progress {
    std::mutex mutex;
    std::vector<nlohmann::json> payloads;
    // The payload is dumped and parsed again to turn a core::Json into the nlohmann type that the
    // tests compare with. The expectations on tool and kind therefore run for every report in
    // every test of this fixture.
    void add(std::string_view tool, std::string_view kind, const core::Json& data) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(tool, "generate_video");
        EXPECT_EQ(kind, "progress");
        payloads.push_back(nlohmann::json::parse(data.dump()));
    }
};

struct VideoTest : MediaFixture {
    Progress progress;
    // Counted by the route handler and read from test threads, hence atomic. It is not reset by
    // script_job and runs on through a test.
    std::atomic<int> polls{0};
    std::vector<std::string> statuses;  // answered in turn by the polls; the last one repeats

    VideoServiceOptions options() {
        VideoServiceOptions o;
        o.endpoint = endpoint();
        o.api_key = "clave-video";
        o.output_dir = product.path();
        // The callback holds a pointer to the fixture, so a service built from these options must
        // not outlive the test.
        o.progress = [this](std::string_view t, std::string_view k, const core::Json& d) { progress.add(t, k, d); };
        o.poll_interval = std::chrono::milliseconds(1);
        o.max_poll_interval = std::chrono::milliseconds(4);
        return o;
    }
    // Scripts a complete job, including the delete route. Tests that need another answer for one
    // step set that route again afterwards. The list must not be empty, because the index below is
    // limited to its size minus one.
    void script_job(std::vector<std::string> poll_answers) {
        peer.route("POST", "/openai/v1/videos", ScriptedResponse::json(R"({"id":"video_1","status":"queued","object":"video"})"));
        // The answers are captured by value, since the handler is called long after this method
        // has returned.
        peer.route("GET", "/openai/v1/videos/video_1", [this, poll_answers](const RecordedRequest&) {
            const int n = polls++;
            // Polls beyond the list repeat its last entry: with five answers, the seventh poll has
            // n = 6 and gets index 4.
            return ScriptedResponse::json(poll_answers[std::min<std::size_t>(n, poll_answers.size() - 1)]);
        });
        peer.route("GET", "/openai/v1/videos/video_1/content", ScriptedResponse::text("MP4-BYTES"));
        peer.route("DELETE", "/openai/v1/videos/video_1", ScriptedResponse::json(R"({"deleted":true})"));
    }
    static std::string job(std::string status) { return R"({"id":"video_1","status":")" + status + R"("})"; }
    // In the order of the fields in the request: model, prompt, size, seconds. The duration is a
    // string, as it is in the JSON sent.
    static VideoCreateBody body() { return VideoCreateBody{"sora-2", "un faro de noche", "1280x720", "12"}; }
    // Counts by method over everything the peer has received in the test, so a total can span
    // several jobs.
    std::size_t requests(std::string_view method) const {
        std::size_t n = 0;
        for (const auto& r : peer.requests()) n += r.method == method;
        return n;
    }
};

TEST_F(VideoTest, CreatesPollsDownloadsAndReportsEachStatusOnce) {
    // Five answers mean five polls, and the repeated in_progress entries are there to be left out
    // of the reports.
    script_job({job("queued"), job("in_progress"), job("in_progress"), job("in_progress"), job("completed")});
    VideoService service(options());
    const auto outcome = service.generate_video(body(), core::CancellationToken::never());
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(outcome)) << std::get<std::string>(outcome);
    const auto paths = std::get<std::vector<std::string>>(outcome);
    ASSERT_EQ(paths.size(), 1u);
    const std::filesystem::path saved(paths[0]);
    EXPECT_EQ(saved.parent_path(), product.path() / "generated_videos");
    EXPECT_EQ(saved.extension(), ".mp4");
    EXPECT_EQ(testing_support::read_file(saved), "MP4-BYTES");
    EXPECT_EQ(files_in("generated_videos").size(), 1u);  // no temporary file left beside it

    // The create call is the first request of a job, and its body is compared as a whole string,
    // so key order counts.
    const auto create = peer.requests().front();
    EXPECT_EQ(create.body, R"({"model":"sora-2","prompt":"un faro de noche","size":"1280x720","seconds":"12"})");
    EXPECT_EQ(create.header("authorization"), "Bearer clave-video");
    EXPECT_EQ(polls.load(), 5);

    std::vector<std::string> reported;
    for (const auto& p : progress.payloads) reported.push_back(p["status"]);
    // The first "queued" comes from the create answer and the second from the first poll. Three
    // polls say in_progress but give one report, and "downloading" is added after completion.
    EXPECT_EQ(reported, (std::vector<std::string>{"queued", "queued", "in_progress", "completed", "downloading"}));
    // Creation is reported without an elapsed time; reports from polling have one.
    EXPECT_FALSE(progress.payloads[0].contains("elapsed_secs"));
    EXPECT_EQ(progress.payloads[0]["message"], "Trabajo de video creado, esperando procesamiento...");
    EXPECT_TRUE(progress.payloads[1]["message"].get<std::string>().starts_with("Generando video... queued ("));
    EXPECT_TRUE(progress.payloads[1].contains("elapsed_secs"));
    EXPECT_EQ(progress.payloads[4]["message"], "Descargando video...");
    // A job that finished and was downloaded is not deleted at the service.
    EXPECT_EQ(requests("DELETE"), 0u);
}

TEST_F(VideoTest, FailuresBecomeTheJobsText) {
    // One row scripts all three steps. When a step fails, the answers for the later steps are not
    // used.
    struct Case {
        std::string create;
        int create_status;
        std::string poll;
        int poll_status;
        int download_status;
        std::string expected_start;
    };
    const Case cases[] = {
        {R"({"error":"bad"})", 400, "", 200, 200, R"(API error (400 Bad Request): {"error":"bad"})"},
        {R"({"id":"video_1"})", 200, "", 200, 200, "Failed to parse response: "},
        {R"({"id":"video_1","status":"queued"})", 200, R"({"id":"video_1","status":"failed","error":null})", 200, 200,
         "Unknown reason"},
        {R"({"id":"video_1","status":"queued"})", 200, R"({"id":"video_1","status":"failed","error":{}})", 200, 200,
         "Unknown reason"},
        {R"({"id":"video_1","status":"queued"})", 200,
         R"({"id":"video_1","status":"failed","error":{"code":"moderation","message":"Contenido bloqueado"}})", 200,
         200, "Contenido bloqueado"},
        {R"({"id":"video_1","status":"queued"})", 200, "caído", 503, 200, "Poll error: caído"},
        {R"({"id":"video_1","status":"queued"})", 200, "{", 200, 200, "Failed to parse poll response: "},
        {R"({"id":"video_1","status":"queued"})", 200, R"({"id":"video_1","status":"completed"})", 200, 404,
         "Download error (404 Not Found): no está"},
    };
    // The peer is shared by all rows, so the DELETE total at the end covers the whole loop. It
    // comes from the 503 poll and the unreadable "{" poll. Rows that fail at creation, end as
    // "failed" or break in the download add none.
    for (const auto& c : cases) {
        peer.route("POST", "/openai/v1/videos", ScriptedResponse::json(c.create, c.create_status));
        peer.route("GET", "/openai/v1/videos/video_1", ScriptedResponse::json(c.poll, c.poll_status));
        peer.route("GET", "/openai/v1/videos/video_1/content", ScriptedResponse::text("no está", c.download_status));
        const auto outcome = VideoService(options()).generate_video(body(), core::CancellationToken::never());
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.expected_start;
        // Compared by prefix, because parse failures continue with the parser's own text.
        EXPECT_TRUE(std::get<std::string>(outcome).starts_with(c.expected_start)) << std::get<std::string>(outcome);
    }
    EXPECT_TRUE(files_in("generated_videos").empty());
    // Jobs the service ended itself are left alone; the two it was still running when polling broke are dropped.
    EXPECT_EQ(requests("DELETE"), 2u);
}

TEST_F(VideoTest, SlowServiceAndOversizedVideoEndTheJob) {
    script_job({job("completed")});
    // Replaces the content route from script_job: 4096 bytes against a limit of 1024, so the
    // transfer fails part way.
    peer.route("GET", "/openai/v1/videos/video_1/content", ScriptedResponse::text(std::string(4096, 'v')));
    auto small = options();
    small.max_video_bytes = 1024;
    const auto oversized = VideoService(small).generate_video(body(), core::CancellationToken::never());
    ASSERT_TRUE(std::holds_alternative<std::string>(oversized));
    EXPECT_EQ(std::get<std::string>(oversized), "Failed to read video bytes: response too large");
    EXPECT_TRUE(files_in("generated_videos").empty());  // the partial download is not left behind

    // The answer takes 1500 ms and the request may take 300 ms, so the create call itself fails.
    // The message is that of a failed request, not of the overall time limit.
    peer.route("POST", "/openai/v1/videos",
               ScriptedResponse::json(job("queued")).with_delay(std::chrono::milliseconds(1500)));
    auto impatient = options();
    impatient.request_timeout = std::chrono::milliseconds(300);
    const auto slow = VideoService(impatient).generate_video(body(), core::CancellationToken::never());
    ASSERT_TRUE(std::holds_alternative<std::string>(slow));
    EXPECT_TRUE(std::get<std::string>(slow).starts_with("Request failed: ")) << std::get<std::string>(slow);
}

TEST_F(VideoTest, CancellingTheRunCancelsTheJobAtTheService) {
    script_job({job("in_progress")});
    auto o = options();
    // An interval equal to its cap keeps the wait constant. The status stays in_progress
    // throughout, so the cancel is what ends the job.
    o.poll_interval = o.max_poll_interval = std::chrono::milliseconds(20);
    VideoService service(o);
    core::CancellationToken run;
    // Cancelling after the second poll makes sure that the job exists at the service and that
    // polling is under way.
    std::thread stopper([&] {
        while (polls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        run.cancel();
    });
    const auto outcome = service.generate_video(body(), run);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable would end the whole process.
    stopper.join();
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    // The create call and the DELETE add two to the polls: three polls make five requests. Waiting
    // allows for a DELETE that reaches the peer only after the outcome has been returned.
    EXPECT_TRUE(peer.wait_for_requests(polls.load() + 2));
    EXPECT_EQ(requests("DELETE"), 1u);
    // The last request is the DELETE, and it must carry the key like the other calls.
    EXPECT_EQ(peer.last_request()->header("authorization"), "Bearer clave-video");
    EXPECT_TRUE(files_in("generated_videos").empty());
}

TEST_F(VideoTest, GivesUpAfterTheTimeLimitAndStillPollsAtTheLimit) {
    script_job({job("in_progress")});
    InstantClock clock;
    auto o = options();
    // The waits add up to more than ten minutes, which the test skips this way; the HTTP requests
    // are still real. The service gets only a pointer, so the clock has to outlive it.
    o.clock = &clock;
    // Elapsed time goes 0, 5, 10 and so on up to 600, with one wait and one poll for each value,
    // which makes 600 / 5 + 1 = 121 polls.
    o.poll_interval = o.max_poll_interval = std::chrono::seconds(5);
    const auto outcome = VideoService(o).generate_video(body(), core::CancellationToken::never());
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
    EXPECT_EQ(std::get<std::string>(outcome), "Video generation timed out after 600s");
    // A poll at 600 s elapsed still goes out; at 605 s the job stops, and the service is told to drop it.
    EXPECT_EQ(polls.load(), 121);
    EXPECT_EQ(requests("DELETE"), 1u);
}

TEST_F(VideoTest, PollingBacksOffWhileTheStatusStaysTheSame) {
    // Each poll follows a wait, so six answers give six sleeps.
    script_job({job("queued"), job("in_progress"), job("in_progress"), job("in_progress"), job("in_progress"),
                job("completed")});
    InstantClock clock;
    auto o = options();
    o.clock = &clock;
    // The first wait is 4, and the first queued and the first in_progress are new statuses, so 4
    // follows each. Then the unchanged status gives 4 × 1.5 = 6, next 6 × 1.5 = 9, cut to 8, and
    // it stays at 8 until completion.
    o.poll_interval = std::chrono::seconds(4);
    o.max_poll_interval = std::chrono::seconds(8);
    const auto outcome = VideoService(o).generate_video(body(), core::CancellationToken::never());
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(outcome));
    // A new status starts again at the first interval; an unchanged one waits half as long again, up to the cap.
    EXPECT_EQ(clock.sleeps(), (std::vector<long>{4, 4, 4, 6, 8, 8}));
}

}  // namespace
}  // namespace media_test
