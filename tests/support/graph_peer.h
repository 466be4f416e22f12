// GraphPeer: a Microsoft Graph-shaped peer on the loopback interface, over HttpTestServer (which records every
// raw request target). The client under test gets `base_url()` ("http://127.0.0.1:<port>/v1.0").
//
// - Every route checks "Authorization: Bearer <token>" and answers 401 with an OData error body otherwise.
// - `pages` scripts a listing: page n's "@odata.nextLink" is an absolute URL back to the peer
//   ("…<path>?$skiptoken=n"); the last page may carry a delta link. `self_linking_page` scripts a service fault:
//   a page whose next link leads back to itself.
// - `fail` scripts a status with an OData error body (and Retry-After) for the first `times` requests of a route.
// - `second()` is another listener, standing for a download host that redirects point to.
//
// Thread-safety: as HttpTestServer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_test_server.h"

namespace testing_support {

class GraphPeer {
public:
    explicit GraphPeer(std::string token = "graph-token");

    std::string base_url() const;  // ends in /v1.0
    const std::string& token() const { return token_; }
    HttpTestServer& server() { return server_; }
    HttpTestServer& second() { return second_; }

    // A JSON answer for GET (or `method`) on `path` under /v1.0.
    void json(std::string path, std::string body, int status = 200, std::string method = "GET");
    // A listing of pages, each a JSON array text of items.
    void pages(std::string path, std::vector<std::string> item_arrays, std::optional<std::string> delta_link = {},
               std::optional<long long> count = {});
    // A listing that never ends: every answer gives `item_array` and a next link back to that same page.
    void self_linking_page(std::string path, std::string item_array);
    // The first `times` requests of `path` answer `status` (OData error body, optional Retry-After); later ones
    // answer `then_body` with 200.
    void fail(std::string path, int status, int times = 1000, std::optional<int> retry_after = {},
              std::string then_body = "{}");
    // Any answer, for cut and malformed bodies.
    void raw(std::string path, ScriptedResponse response, std::string method = "GET");

    // Requests that reached a /v1.0 route, in order.
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    void add(std::string method, std::string path, HttpTestServer::Handler handler);

    std::string token_;
    HttpTestServer server_;
    HttpTestServer second_;
};

// {"error":{"code":"…","message":"…"}}
std::string odata_error(std::string_view code, std::string_view message);

}  // namespace testing_support
