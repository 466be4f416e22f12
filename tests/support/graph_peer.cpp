/*
 * Builds scripted Graph answers as routes of an HttpTestServer. Each scripting method turns its
 * arguments into a handler and passes it to `add`, which puts /v1.0 before the path and the bearer
 * check before the handler. Routes match on the path without its query and the newest match wins,
 * so one route serves every page of a listing, and a later script for the same path and method
 * replaces an earlier one.
 */
#include "support/graph_peer.h"

#include <atomic>
#include <fmt/format.h>

namespace testing_support {

// Neither text is escaped: a quote or a backslash in it would break the JSON.
std::string odata_error(std::string_view code, std::string_view message) {
    return fmt::format(R"({{"error":{{"code":"{}","message":"{}"}}}})", code, message);
}

GraphPeer::GraphPeer(std::string token) : token_(std::move(token)) {}

std::string GraphPeer::base_url() const { return server_.url("/v1.0"); }

void GraphPeer::add(std::string method, std::string path, HttpTestServer::Handler handler) {
    server_.route(std::move(method), "/v1.0" + path,
                  [token = token_, handler = std::move(handler)](const RecordedRequest& request) {
                      // A refused request never reaches the handler, so it does not use up one of
                      // the failures that `fail` counts.
                      if (request.header("Authorization") != "Bearer " + token) {
                          return ScriptedResponse::json(odata_error("InvalidAuthenticationToken", "Access token is empty."), 401);
                      }
                      return handler(request);
                  });
}

void GraphPeer::json(std::string path, std::string body, int status, std::string method) {
    add(std::move(method), std::move(path),
        [body = std::move(body), status](const RecordedRequest&) { return ScriptedResponse::json(body, status); });
}

void GraphPeer::pages(std::string path, std::vector<std::string> item_arrays, std::optional<std::string> delta_link,
                      std::optional<long long> count) {
    const std::string base = base_url() + path;
    add("GET", path, [base, item_arrays = std::move(item_arrays), delta_link, count](const RecordedRequest& request) {
        std::size_t index = 0;
        const auto at = request.query.find("$skiptoken=");
        // 11 is the length of "$skiptoken="; a request without it gets page 0. With three arrays,
        // page 0 links to 1, page 1 to 2, and page 2 has no next link.
        if (at != std::string::npos) index = std::stoul(request.query.substr(at + 11));
        if (index >= item_arrays.size()) return ScriptedResponse::json(odata_error("itemNotFound", "no such page"), 404);
        std::string body = R"({"@odata.context":"ctx",)";
        if (count) body += fmt::format(R"("@odata.count":{},)", *count);
        body += R"("value":)" + item_arrays[index];
        if (index + 1 < item_arrays.size()) {
            body += fmt::format(R"(,"@odata.nextLink":"{}?$skiptoken={}")", base, index + 1);
        } else if (delta_link) {
            body += fmt::format(R"(,"@odata.deltaLink":"{}")", *delta_link);
        }
        body += "}";
        return ScriptedResponse::json(body);
    });
}

void GraphPeer::self_linking_page(std::string path, std::string item_array) {
    const std::string link = base_url() + path + "?$skiptoken=again";
    add("GET", path, [link, item_array = std::move(item_array)](const RecordedRequest&) {
        return ScriptedResponse::json(fmt::format(R"({{"value":{},"@odata.nextLink":"{}"}})", item_array, link));
    });
}

void GraphPeer::fail(std::string path, int status, int times, std::optional<int> retry_after, std::string then_body) {
    // The server copies the handler for each request, so the copies share one count, atomic
    // because requests may run at once. With `times` 2 the calls see 2, 1 and 0, and the third
    // gets `then_body`.
    auto remaining = std::make_shared<std::atomic<int>>(times);
    // Matches every method, so it also hides routes scripted earlier for this path.
    add("*", path, [status, remaining, retry_after, then_body = std::move(then_body)](const RecordedRequest&) {
        if (remaining->fetch_sub(1) <= 0) return ScriptedResponse::json(then_body);
        ScriptedResponse r = ScriptedResponse::json(odata_error("failure", "scripted failure"), status);
        if (retry_after) r.with_header("Retry-After", std::to_string(*retry_after));
        return r;
    });
}

void GraphPeer::raw(std::string path, ScriptedResponse response, std::string method) {
    add(std::move(method), std::move(path), [response = std::move(response)](const RecordedRequest&) { return response; });
}

}  // namespace testing_support
