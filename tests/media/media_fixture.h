// Shared pieces of the media tests: a loopback image and video deployment, a folder of the user's files with a
// real picture in it, and the services pointed at both.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/codec/base64.h"
#include "files/image_codec.h"
#include "media/image_service.h"
#include "media/video_service.h"
#include "paths/path_policy.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace media_test {

// A 2×2 PNG picture.
inline std::string tiny_png() {
    lumora::files::RgbaImage image;
    image.width = 2;
    image.height = 2;
    image.pixels.assign(16, 200);
    return *lumora::files::encode_png(image);
}

inline std::string b64(std::string_view bytes) { return core::base64_encode(bytes); }

// {"data":[{"b64_json":...},...]} for the given files.
inline std::string images_answer(const std::vector<std::string>& encoded) {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& e : encoded) data.push_back({{"b64_json", e}, {"revised_prompt", "x"}});
    return nlohmann::json{{"created", 1}, {"data", data}, {"usage", {{"total_tokens", 3}}}}.dump();
}

// An edit endpoint on 127.0.0.1 that keeps the raw bytes of each upload (the scripted server hands multipart
// bodies to its form parser and does not record them), answering with `answer`.
class UploadPeer {
public:
    explicit UploadPeer(std::string answer) : answer_(std::move(answer)) {
        server_.Post("/openai/v1/images/edits",
                     [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& read) {
                         std::string body;
                         read([&body](const char* data, std::size_t size) {
                             body.append(data, size);
                             return true;
                         });
                         std::lock_guard lock(mutex_);
                         content_type_ = request.get_header_value("Content-Type");
                         api_key_ = request.get_header_value("api-key");
                         body_ = std::move(body);
                         response.set_content(answer_, "application/json");
                     });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UploadPeer() {
        server_.stop();
        thread_.join();
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/openai/v1"; }
    std::string content_type() const {
        std::lock_guard lock(mutex_);
        return content_type_;
    }
    std::string body() const {
        std::lock_guard lock(mutex_);
        return body_;
    }
    std::string api_key() const {
        std::lock_guard lock(mutex_);
        return api_key_;
    }

private:
    std::string answer_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string content_type_, body_, api_key_;
};

struct MediaFixture : ::testing::Test {
    testing_support::HttpTestServer peer;
    testing_support::TempDir product{"lumora-product"};
    testing_support::TempDir user{"lumora-user"};

    std::string endpoint() const { return peer.url("/openai/v1"); }

    std::shared_ptr<lumora::paths::PathPolicy> policy() const {
        lumora::paths::PathRoots roots;
        roots.configured_folders = [dir = user.path()] { return std::vector<std::filesystem::path>{dir}; };
        roots.protected_folders = {product.path()};
        roots.output_folders = {product.path() / "generated_images", product.path() / "generated_videos"};
        return std::make_shared<lumora::paths::PathPolicy>(roots);
    }

    lumora::media::ImageServiceOptions image_options() const {
        lumora::media::ImageServiceOptions o;
        o.endpoint = endpoint();
        o.api_key = "clave-imagen";
        o.output_dir = product.path();
        o.paths = policy();
        return o;
    }

    std::vector<std::filesystem::path> files_in(std::string_view folder) const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(product.path() / folder, ec)) out.push_back(e.path());
        return out;
    }
};

inline nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace media_test
