// The external addresses record and its test override file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/endpoints.h"
#include "support/temp_dir.h"

namespace {

using lumora::config::Endpoints;
using lumora::config::EndpointsError;

TEST(Endpoints, DefaultsAreTheModelHubAddresses) {
    EXPECT_EQ(Endpoints{}.mobilenet_model_url,
              "https://huggingface.co/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx");
}

TEST(Endpoints, OverrideDocumentReplacesOnlyTheFieldsItNames) {
    auto empty = Endpoints::from_json_text("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->mobilenet_model_url, Endpoints{}.mobilenet_model_url);

    auto overridden = Endpoints::from_json_text(R"({"mobilenet_model_url": "http://127.0.0.1:4321/m.onnx"})");
    ASSERT_TRUE(overridden.has_value()) << overridden.error().message();
    EXPECT_EQ(overridden->mobilenet_model_url, "http://127.0.0.1:4321/m.onnx");
}

TEST(Endpoints, InvalidOverrideDocumentsAreRefused) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "Invalid endpoints override: not a JSON document"},
        {"[]", "Invalid endpoints override: expected a JSON object"},
        {R"({"mobilenet_url": "http://127.0.0.1/"})", "Invalid endpoints override: unknown key `mobilenet_url`"},
        {R"({"mobilenet_model_url": null})", "Invalid endpoints override: `mobilenet_model_url` must be a string"},
    };
    for (const Case& c : cases) {
        auto endpoints = Endpoints::from_json_text(c.text);
        ASSERT_FALSE(endpoints.has_value()) << c.text;
        EXPECT_TRUE(endpoints.error().is(EndpointsError::Invalid));
        EXPECT_EQ(endpoints.error().message(), c.message);
    }
    testing_support::TempDir dir;
    auto missing = Endpoints::from_file(dir / "absent.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is(EndpointsError::FileUnreadable));
}

// Whoever sets the environment must not pick the update key or a service address: the variable the test host reads
// means nothing to the library, and only an explicit install changes what the process uses.
TEST(Endpoints, TheEnvironmentNeverMovesTheProcessEndpoints) {
    testing_support::TempDir dir;
    const auto file = dir / "endpoints.json";
    ASSERT_TRUE(testing_support::write_file(
        file, R"({"mobilenet_model_url": "http://127.0.0.1:9/first", "update_public_key": "attacker"})"));
    ::setenv("LUMORA_TEST_ENDPOINTS", file.c_str(), 1);

    auto ignored = Endpoints::for_process();
    ASSERT_TRUE(ignored.has_value());
    EXPECT_EQ(ignored->mobilenet_model_url, Endpoints{}.mobilenet_model_url);
    EXPECT_EQ(ignored->update_public_key, Endpoints{}.update_public_key);

    Endpoints::use_for_process(Endpoints::from_file(file).value());
    EXPECT_EQ(Endpoints::for_process()->mobilenet_model_url, "http://127.0.0.1:9/first");
    Endpoints::use_for_process(Endpoints{});
    EXPECT_EQ(Endpoints::for_process()->mobilenet_model_url, Endpoints{}.mobilenet_model_url);
}

}  // namespace
