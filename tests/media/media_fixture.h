// Shared pieces of the media tests: a loopback image and video deployment, a folder of the user's files with a
// real picture in it, and the services pointed at both.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/codec/base64.h"
#include "files/image_codec.h"
#include "media/image_service.h"
#include "media/video_service.h"
#include "paths/path_policy.h"
#include "support/http_test_server.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace media_test {

// A 2×2 PNG picture.
inline std::string tiny_png() {
    lumora::files::RgbaImage image;
    image.width = 2;
    image.height = 2;
    // 2 × 2 pixels of 4 bytes each make 16 bytes, all set to 200. Tests compare files and uploads
    // with a fresh call, so the encoder has to give the same bytes each time.
    image.pixels.assign(16, 200);
    return *lumora::files::encode_png(image);
}

inline std::string b64(std::string_view bytes) { return core::base64_encode(bytes); }

// {"data":[{"b64_json":...},...]} for the given files.
inline std::string images_answer(const std::vector<std::string>& encoded) {
    nlohmann::json data = nlohmann::json::array();
    // Entries are inserted as given, not encoded here, so a test can pass text that is not base64.
    // An empty list gives "data":[].
    for (const auto& e : encoded) data.push_back({{"b64_json", e}, {"revised_prompt", "x"}});
    return nlohmann::json{{"created", 1}, {"data", data}, {"usage", {{"total_tokens", 3}}}}.dump();
}

// An edit endpoint on 127.0.0.1 that keeps the raw bytes of each upload (the scripted server hands multipart
// bodies to its form parser and does not record them), answering every request with `answer`. One request per
// connection, read by its Content-Length.
class UploadPeer {
public:
    explicit UploadPeer(std::string answer) : answer_(std::move(answer)) {
        socket_ = testing_support::listen_on_loopback("UploadPeer");
        // Started last: serve() uses the listening socket and the other members, and the port is
        // known by the time a test asks for endpoint().
        thread_ = std::thread([this] { serve(); });
    }
    // The flag ends the loop if the thread is between connections, and the shutdown wakes it if it
    // is waiting in accept. The join must come before the members go away, because destroying a
    // thread that is still joinable ends the process.
    ~UploadPeer() {
        stopping_ = true;
        ::shutdown(socket_.fd, SHUT_RDWR);
        ::close(socket_.fd);
        thread_.join();
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(socket_.port) + "/openai/v1"; }
    std::string content_type() const { return header("content-type"); }
    std::string api_key() const { return header("api-key"); }
    std::string body() const {
        std::lock_guard lock(mutex_);
        return body_;
    }

private:
    // The name must be given in lower case, since it is looked up in a lowered copy. The line
    // break before it keeps the match at the start of a header line.
    std::string header(std::string name) const {
        std::lock_guard lock(mutex_);
        std::string lower = head_;
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos) return {};
        // 3 covers the line break and the colon. Lowering keeps the length, so the offset also
        // fits head_, from which the value is read with its case intact; a multipart boundary
        // depends on that.
        auto start = at + 3 + name.size();
        while (start < head_.size() && head_[start] == ' ') ++start;
        return head_.substr(start, head_.find("\r\n", start) - start);
    }
    void serve() {
        while (!stopping_) {
            const int client = ::accept(socket_.fd, nullptr, nullptr);
            if (client < 0) return;
            std::string data;
            char buffer[65536];
            std::size_t head_end = std::string::npos;
            std::size_t wanted = 0;
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                data.append(buffer, std::size_t(n));
                // The end of the headers may arrive in any chunk, so the search repeats over all
                // the data until it is found, and the length is read just once.
                if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                    std::string lower = data.substr(0, head_end);
                    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
                    const auto cl = lower.find("content-length:");
                    // 15 is the length of "content-length:"; stoul skips the space and stops at
                    // the line end. Without the header the body counts as empty.
                    wanted = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
                }
                // The 4 is the blank line between headers and body. With headers of 200 bytes and
                // a length of 1000, reading stops at 1204 bytes.
                if (head_end != std::string::npos && data.size() >= head_end + 4 + wanted) break;
            }
            if (head_end != std::string::npos) {
                // Stored before the reply goes out, so a test that has its answer already sees
                // this upload. A connection that closes before its headers are complete leaves the
                // previous upload in place.
                std::lock_guard lock(mutex_);
                head_ = data.substr(0, head_end);
                body_ = data.substr(head_end + 4, wanted);
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(answer_.size()) + "\r\nConnection: close\r\n\r\n" + answer_;
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string answer_;
    testing_support::LoopbackSocket socket_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards head_ and body_, which the serving thread writes while a test may read them.
    mutable std::mutex mutex_;
    std::string head_, body_;
};

// GoogleTest builds a new fixture for every test, so folders, routes and request counts start
// empty each time.
struct MediaFixture : ::testing::Test {
    testing_support::HttpTestServer peer;
    testing_support::TempDir product{"lumora-product"};
    testing_support::TempDir user{"lumora-user"};

    std::string endpoint() const { return peer.url("/openai/v1"); }

    std::shared_ptr<lumora::paths::PathPolicy> policy() const {
        lumora::paths::PathRoots roots;
        // The folder is captured by value, so the callback does not depend on the fixture's
        // lifetime.
        roots.configured_folders = [dir = user.path()] { return std::vector<std::filesystem::path>{dir}; };
        // The product folder is protected as a whole, and the two folders for results inside it
        // are listed separately as output.
        roots.protected_folders = {product.path()};
        roots.output_folders = {product.path() / "generated_images", product.path() / "generated_videos"};
        return std::make_shared<lumora::paths::PathPolicy>(roots);
    }

    lumora::media::ImageServiceOptions image_options() const {
        lumora::media::ImageServiceOptions o;
        o.endpoint = endpoint();
        o.api_key = "clave-imagen";
        // The product folder itself; the service adds generated_images below it.
        o.output_dir = product.path();
        o.paths = policy();
        return o;
    }

    // A folder that does not exist yields an empty list, because the error_code form does not
    // throw. Tests that expect nothing stored rely on this. The order of the entries is
    // unspecified.
    std::vector<std::filesystem::path> files_in(std::string_view folder) const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(product.path() / folder, ec)) out.push_back(e.path());
        return out;
    }
};

// Throws on text that is not JSON, which fails the calling test.
inline nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace media_test
