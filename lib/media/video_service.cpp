/*
 * Runs one video generation from request to saved file: a job is created over HTTP, polled until
 * it ends, and its content is streamed to disk. Each call to the service builds its own Job, which
 * carries the job id, the start time and the failure flag from step to step, so concurrent calls
 * share only the options. The steps hand back either a value or a Failure, and the first Failure
 * ends the run with its text as the outcome. The order matters: polling, download and cancellation
 * need the id from creation, and elapsed times need the start recorded there.
 */
#include "media/video_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/codec/random.h"
#include "core/fs/atomic_file.h"
#include "core/fs/own_file.h"
#include "core/fs/unique_fd.h"
#include "core/http/client.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "log/logger.h"
#include "media/generated_media.h"

namespace lumora::media {
namespace {

constexpr std::string_view kVideoModule = "videogen";
// A failure text, kept apart from the plain texts (video id) a step returns.
struct Failure {
    std::string text;
};

struct JobState {
    std::string id;
    std::string status;
    // Set only when the answer's `error` is an object with a string `message`; polling falls back
    // to a fixed text when it is empty.
    std::optional<std::string> error_message;
};

// The standard phrase for the code wins over the one the server sent. With neither, the number
// stands alone: 599 becomes "599", without a trailing space.
std::string video_status_text(int status, std::string_view sent_reason) {
    std::string_view reason = core::http::standard_reason_phrase(status);
    if (reason.empty()) reason = sent_reason;
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// `id` and `status` are required strings: `at` and `get` throw when one is missing or of another
// type, and the catch turns that, like malformed JSON, into a Failure. No exception derived from
// std::exception leaves this function, so callers only check the variant.
std::variant<JobState, Failure> parse_job(std::string_view body) {
    try {
        const auto doc = nlohmann::json::parse(body);
        JobState job;
        job.id = doc.at("id").get<std::string>();
        job.status = doc.at("status").get<std::string>();
        // A missing or null `error` is normal and leaves the message unset. An object without a
        // string `message` is accepted too, while an `error` of any other type, such as a bare
        // string, rejects the whole answer.
        if (auto e = doc.find("error"); e != doc.end() && e->is_object()) {
            if (auto m = e->find("message"); m != e->end() && m->is_string()) job.error_message = m->get<std::string>();
        } else if (e != doc.end() && !e->is_null()) {
            return Failure{"`error` must be an object or null"};
        }
        return job;
    } catch (const std::exception& error) {
        return Failure{error.what()};
    }
}

// State of a single run, used once and then dropped. It keeps a reference to the options, so it
// must not outlive the service that owns them; the token is held as its own member. `client_`
// serves creation and polling, whose JSON answers are capped at 1 MiB; download and cancellation
// build clients with other limits.
class Job {
public:
    Job(const VideoServiceOptions& o, const core::CancellationToken& token)
        : o_(o),
          token_(token),
          client_(core::http::ClientOptions()
                      .with_connect_timeout(o.connect_timeout)
                      .with_total_timeout(o.request_timeout)
                      .with_max_body_bytes(std::size_t{1} << 20)) {}

    // The outcome holds a list with one path on success and a failure text otherwise. A failed
    // creation returns before `id_` is set, so there is nothing to cancel at the service at that
    // point.
    tools::VideoGenerationOutcome run(const tools::VideoCreateBody& body) {
        auto created = create(body);
        if (auto* failure = std::get_if<Failure>(&created)) return failure->text;
        id_ = std::get<std::string>(created);
        log::info(kVideoModule, fmt::format("Video created: {}", id_));
        report("queued", "Trabajo de video creado, esperando procesamiento...", std::nullopt);

        auto finished = poll_until_done();
        if (finished) {
            // The run was stopped, the time ran out or the job can no longer be followed: the service need not go
            // on rendering a video nobody will fetch.
            cancel_at_service();
            return finished->text;
        }
        report("downloading", "Descargando video...", elapsed_secs());
        auto saved = download();
        if (auto* failure = std::get_if<Failure>(&saved)) {
            // A download that fails for another reason, such as a full disk, leaves the finished
            // job at the service; only a stopped run removes it.
            if (token_.is_cancelled()) cancel_at_service();
            return failure->text;
        }
        const std::string path = path_text(std::get<std::filesystem::path>(saved));
        log::info(kVideoModule, fmt::format("Video saved: {}", path));
        return std::vector<std::string>{path};
    }

private:
    // Takes the request by value and returns it with the key added. Creation, polling, download
    // and cancellation all go through here, so the header is set in one place.
    core::http::Request authorised(core::http::Request request) const {
        request.headers.add("Authorization", "Bearer " + o_.api_key);
        return request;
    }

    std::variant<std::string, Failure> create(const tools::VideoCreateBody& body) {
        const std::string url = o_.endpoint + "/videos";
        core::Json json = core::Json::object();
        json["model"] = body.model;
        json["prompt"] = body.prompt;
        json["size"] = body.size;
        json["seconds"] = body.seconds;
        log::debug(kVideoModule, fmt::format("POST {}", url));
        auto response = client_.send(authorised(core::http::Request::post(url, core::json::write_record(json),
                                                                          "application/json")),
                                     token_);
        if (!response) return Failure{"Request failed: " + response.error().message};
        // An HTTP error still arrives as a response, so transport failures and refusals need
        // separate checks. The body is put into the failure text, hence the UTF-8 repair.
        if (!response->is_success())
            return Failure{fmt::format("API error ({}): {}", video_status_text(response->status, response->reason),
                                       core::repair_utf8(response->body))};
        auto job = parse_job(response->body);
        if (auto* failure = std::get_if<Failure>(&job)) return Failure{"Failed to parse response: " + failure->text};
        // The time limit counts from the accepted creation, not from the start of the request, so
        // a slow creation call uses none of it.
        start_ = o_.clock->steady_now();
        return std::get<JobState>(job).id;
    }

    // nullopt once the job completed; the failure text otherwise.
    std::optional<Failure> poll_until_done() {
        const std::string url = fmt::format("{}/videos/{}", o_.endpoint, id_);
        std::string last_status;
        auto interval = o_.poll_interval;
        for (;;) {
            // Checked before each wait and strictly greater: with a limit of 600, a check at 600
            // whole seconds passes and one more wait and poll follow. A job that completes in that
            // last poll is still accepted.
            if (elapsed_secs() > std::uint64_t(o_.time_limit.count()))
                return Failure{fmt::format("Video generation timed out after {}s", o_.time_limit.count())};
            // The wait comes before the request, so a new job is not asked about at once. A false
            // result is taken as the token having been cancelled during the wait.
            if (!o_.clock->sleep_for(interval, token_)) return Failure{"Video generation cancelled"};
            auto response = client_.send(authorised(core::http::Request::get(url)), token_);
            if (!response) {
                if (token_.is_cancelled()) return Failure{"Video generation cancelled"};
                return Failure{"Poll request failed: " + response.error().message};
            }
            if (!response->is_success())
                return Failure{"Poll error: " + (response->body.empty() ? std::string("Unknown error")
                                                                        : core::repair_utf8(response->body))};
            auto parsed = parse_job(response->body);
            if (auto* failure = std::get_if<Failure>(&parsed)) return Failure{"Failed to parse poll response: " + failure->text};
            const auto& job = std::get<JobState>(parsed);
            const std::uint64_t elapsed = elapsed_secs();
            // `last_status` starts empty, so the first named status is reported. Repeated ones are
            // neither logged nor reported, and a change puts the interval back to its shortest.
            if (job.status != last_status) {
                log::info(kVideoModule, fmt::format("Video {} status: {} ({}s elapsed)", id_, job.status, elapsed));
                report(job.status, fmt::format("Generando video... {} ({}s)", job.status, elapsed), elapsed);
                last_status = job.status;
                interval = o_.poll_interval;
            } else {
                interval = std::min(o_.max_poll_interval, interval + interval / 2);
            }
            if (job.status == "completed") return std::nullopt;
            if (job.status == "failed") {
                // Tells `cancel_at_service` that the job has already ended there, so the caller's
                // clean-up sends no DELETE for it.
                failed_at_service_ = true;
                return Failure{job.error_message ? *job.error_message : std::string("Unknown reason")};
            }
        }
    }

    // Returns the final path only after the whole video has been written, flushed and renamed.
    // Every failure after the temporary file is opened goes through `discard`, so no partial video
    // stays under the final name.
    std::variant<std::filesystem::path, Failure> download() {
        const std::string url = fmt::format("{}/videos/{}/content", o_.endpoint, id_);
        const auto folder = o_.output_dir / kVideosFolder;
        if (auto made = core::make_own_folder(o_.output_dir, folder); !made)
            return Failure{"Failed to create videos dir: " + made.error().message()};
        log::debug(kVideoModule, fmt::format("GET {}", url));
        // No body cap on this client, since the size is counted chunk by chunk below against
        // `max_video_bytes`.
        core::http::Client client(core::http::ClientOptions()
                                      .with_connect_timeout(o_.connect_timeout)
                                      .with_total_timeout(o_.request_timeout)
                                      .with_max_body_bytes(std::nullopt));
        auto stream = client.open(authorised(core::http::Request::get(url)), token_);
        if (!stream) return Failure{"Download failed: " + stream.error().message};
        auto& body = **stream;
        if (!body.is_success()) {
            std::string text;
            while (auto chunk = body.next(token_)) {
                if (!*chunk) break;
                text += **chunk;
            }
            return Failure{fmt::format("Download error ({}): {}", video_status_text(body.status(), body.reason()),
                                       text.empty() ? std::string("Unknown error") : core::repair_utf8(text))};
        }
        // Streamed into a hidden sibling, renamed into place once whole.
        const auto path = folder / (core::uuid_v4() + ".mp4");
        const auto temporary = core::temporary_sibling(path);
        // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW refuses a symbolic
        // link in its place, so the stream cannot land in another file. O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        core::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid()) return Failure{"Failed to write video: " + std::error_code(errno, std::system_category()).message()};
        // May run while the descriptor is still open: POSIX lets an open file be unlinked. The
        // removal's own error is dropped so that the first failure is the one reported.
        auto discard = [&temporary](Failure failure) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return failure;
        };
        std::uint64_t written = 0;
        for (;;) {
            // Each read has three results: an error, an empty optional at the end of the stream,
            // or a chunk.
            auto chunk = body.next(token_);
            if (!chunk) return discard(Failure{"Failed to read video bytes: " + chunk.error().message()});
            if (!*chunk) break;
            written += (*chunk)->size();
            // Tested before the write, so the file never grows past the limit. With the default of
            // 2 GiB, a video of exactly 2147483648 bytes is kept and one byte more discards it.
            if (written > o_.max_video_bytes) return discard(Failure{"Failed to read video bytes: response too large"});
            if (auto ok = core::write_all(fd.get(), **chunk); !ok)
                return discard(Failure{"Failed to write video: " + ok.error().message()});
        }
        // Flushed before the rename, so the final name does not appear ahead of its data if the
        // machine stops. `errno` is read while the Failure is built, before the removal in
        // `discard` can change it.
        if (::fsync(fd.get()) != 0)
            return discard(Failure{"Failed to write video: " + std::error_code(errno, std::system_category()).message()});
        // `release` gives up ownership first, so the descriptor is not closed a second time, and a
        // write error reported only at close still counts as a failure.
        if (::close(fd.release()) != 0)
            return discard(Failure{"Failed to write video: " + std::error_code(errno, std::system_category()).message()});
        if (auto moved = core::rename_no_replace(temporary, path); !moved)
            return discard(Failure{"Failed to write video: " + moved.error().message()});
        // Flushes the folder entry made by the rename; the file's own fsync does not cover it.
        core::sync_folder(folder);
        log::info(kVideoModule, fmt::format("Saved video: {} ({} bytes)", path_text(path), written));
        return path;
    }

    // Best effort: the result is only logged and the caller's failure text stays the same. The
    // caller waits for this request, at most 15 seconds by its total timeout.
    void cancel_at_service() {
        if (id_.empty() || failed_at_service_) return;
        // Its own short request: the run's token is already cancelled.
        core::http::Client client(core::http::ClientOptions()
                                      .with_connect_timeout(std::chrono::seconds(10))
                                      .with_total_timeout(std::chrono::seconds(15)));
        core::http::Request request = authorised(core::http::Request::get(fmt::format("{}/videos/{}", o_.endpoint, id_)));
        request.method = "DELETE";
        auto response = client.send(request, core::CancellationToken::never());
        if (response && response->is_success()) log::info(kVideoModule, fmt::format("Video {} cancelled at the service", id_));
        else
            log::warn(kVideoModule, fmt::format("Video {} could not be cancelled at the service: {}", id_,
                                           response ? video_status_text(response->status, response->reason)
                                                    : response.error().message));
    }

    // Whole seconds, rounded down; a negative difference becomes 0 instead of wrapping to a huge
    // unsigned value that would trip the time limit.
    std::uint64_t elapsed_secs() const {
        const auto d = o_.clock->steady_now() - start_;
        return d.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }

    // Calls the sink directly on the job's thread, so a slow sink delays the next step.
    // `elapsed_secs` is left out of the payload when there is no value, as in the first report.
    void report(std::string_view status, std::string_view message, std::optional<std::uint64_t> elapsed) const {
        if (!o_.progress) return;
        core::Json payload = core::Json::object();
        if (elapsed) payload["elapsed_secs"] = *elapsed;
        payload["message"] = std::string(message);
        payload["status"] = std::string(status);
        o_.progress("generate_video", "progress", payload);
    }

    const VideoServiceOptions& o_;
    const core::CancellationToken token_;
    core::http::Client client_;
    std::string id_;
    core::SteadyTime start_{};
    bool failed_at_service_ = false;
};

}  // namespace

VideoService::VideoService(VideoServiceOptions options) : options_(std::move(options)) {
    // A null clock is replaced here because Job dereferences it without checking.
    if (!options_.clock) options_.clock = &core::system_clock();
}

// Blocks until the job has ended. Parallel calls may enter the shared progress sink at the same
// time, so the sink must cope with that.
tools::VideoGenerationOutcome VideoService::generate_video(const tools::VideoCreateBody& body,
                                                           const core::CancellationToken& token) {
    return Job(options_, token).run(body);
}

}  // namespace lumora::media
