/*
 * Checks which URLs the HTTP client may contact, first through the decision functions and then
 * through Client itself. is_loopback_host judges a host by its text, and url_refusal combines
 * scheme, host and opt-in into either a reason to refuse or nothing. A process-wide switch, on by
 * default in test processes, further limits requests to loopback hosts. Tests of the ordinary
 * rules must turn it off for their duration, while the others depend on it being on.
 */
#include "core/http/url_policy.h"

#include <gtest/gtest.h>

#include "core/http/client.h"

namespace {

using core::http::HttpErrorKind;
using core::http::is_loopback_host;
using core::http::url_refusal;

TEST(UrlPolicy, RecognisesLoopbackHostsWithoutResolvingNames) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const std::vector<Case> table = {
        {"127.0.0.1", true},       {"127.255.3.4", true},     {"localhost", true},   {"LOCALHOST", true},
        {"localhost.", true},      {"[::1]", true},           {"::1", true},         {"[::ffff:127.0.0.1]", true},
        {"128.0.0.1", false},      {"10.0.0.1", false},       {"0.0.0.0", false},    {"[::]", false},
        {"[::ffff:10.0.0.1]", false}, {"example.com", false}, {"localhost.example.com", false},
        {"127.0.0.1.nip.io", false}, {"sub.localhost", false}, {"", false},
    };
    for (const auto& c : table) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

// Switches the process-wide test mode off for one test and back on after it, even when the test fails.
class ProductionUrlRules {
public:
    ProductionUrlRules() { core::http::set_loopback_only_for_tests(false); }
    // Sets the mode to true and does not restore an earlier value, so objects of this class must
    // not be nested: the inner one would switch the mode back on too early.
    ~ProductionUrlRules() { core::http::set_loopback_only_for_tests(true); }
};

// The decision itself, with the process-wide test mode off (nothing is sent here).
TEST(UrlPolicy, DecidesBySchemeHostAndOptIn) {
    // Needs a name: an unnamed temporary would be destroyed at once, and the table would run under
    // the test rules.
    ProductionUrlRules production;
    struct Case {
        const char* scheme;
        const char* host;
        bool allow_insecure;
        std::optional<HttpErrorKind> refusal;
    };
    const std::vector<Case> table = {
        {"https", "example.com", false, std::nullopt},
        {"HTTPS", "example.com", false, std::nullopt},
        {"http", "127.0.0.1", false, std::nullopt},
        {"http", "[::1]", false, std::nullopt},
        {"http", "localhost", false, std::nullopt},
        {"http", "example.com", false, HttpErrorKind::InsecureUrl},
        {"http", "192.168.1.20", false, HttpErrorKind::InsecureUrl},
        {"http", "192.168.1.20", true, std::nullopt},
        {"ftp", "127.0.0.1", true, HttpErrorKind::InvalidUrl},
        {"file", "localhost", true, HttpErrorKind::InvalidUrl},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(c.scheme) + "://" + c.host + (c.allow_insecure ? " (opted in)" : ""));
        auto refusal = url_refusal(c.scheme, c.host, c.allow_insecure, "shown");
        // Stops the test on a mismatch, so that c.refusal surely holds a value when it is read
        // below.
        ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
        if (refusal) {
            EXPECT_TRUE(refusal->is(*c.refusal)) << refusal->message;
        }
    }
}

TEST(UrlPolicy, TestModeRefusesEveryRemoteHostEvenWhenOptedIn) {
    ASSERT_TRUE(core::http::loopback_only_for_tests()) << "test processes start in loopback-only mode";
    EXPECT_TRUE(url_refusal("https", "example.com", false, "x")->is(HttpErrorKind::InsecureUrl));
    EXPECT_TRUE(url_refusal("http", "10.1.2.3", true, "x")->is(HttpErrorKind::InsecureUrl));
    EXPECT_FALSE(url_refusal("https", "localhost", false, "x").has_value());
}

TEST(UrlPolicy, ClientRefusesBeforeSendingAnything) {
    // Opted in on purpose: the remote http URLs below must be refused all the same, because the
    // loopback-only mode outranks the option.
    core::http::Client client(core::http::ClientOptions().with_insecure_remote_http());
    struct Case {
        const char* url;
        HttpErrorKind kind;
    };
    const std::vector<Case> table = {
        {"https://api.example.com/v1/chat", HttpErrorKind::InsecureUrl},
        {"http://192.0.2.7:8000/v1", HttpErrorKind::InsecureUrl},
        {"http://127.0.0.1.example.com/", HttpErrorKind::InsecureUrl},
        {"ftp://127.0.0.1/file", HttpErrorKind::InvalidUrl},
        {"file:///etc/passwd", HttpErrorKind::InvalidUrl},
        {"not a url", HttpErrorKind::InvalidUrl},
        {"/relative/path", HttpErrorKind::InvalidUrl},
        {"", HttpErrorKind::InvalidUrl},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.url);
        auto response = client.send(core::http::Request::get(c.url));
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().is(c.kind)) << response.error().message;
        // The streaming call has to apply the same check as send, or it would be a way around the
        // rule.
        EXPECT_TRUE(client.open(core::http::Request::get(c.url)).error().is(c.kind));
    }
}

}  // namespace
