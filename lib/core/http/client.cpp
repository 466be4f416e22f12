/*
 * Runs each request as its own Transfer, built from the client's options, and turns its outcome
 * into a response, a stream or an error. send waits for the end of the exchange, while open waits
 * only for the headers and then hands the transfer on.
 */
#include "core/http/client.h"

#include "core/http/transfer.h"

namespace core::http {

Client::Client(ClientOptions options) : options_(std::move(options)) {}

HttpResult<Response> Client::send(const Request& request, const CancellationToken& token) const {
    auto transfer = detail::Transfer::start(options_, request);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    if (auto done = (*transfer)->await_end(token); !done) return std::unexpected(std::move(done.error()));
    Response response = (*transfer)->take_response();
    if (request.fail_on_status && !response.is_success())
        return std::unexpected((*transfer)->status_error(std::move(response.body)));
    return response;
}

HttpResult<std::unique_ptr<ResponseStream>> Client::open(const Request& request,
                                                         const CancellationToken& token) const {
    auto transfer = detail::Transfer::start(options_, request);
    if (!transfer) return std::unexpected(std::move(transfer.error()));
    if (auto headers = (*transfer)->await_headers(token); !headers) return std::unexpected(std::move(headers.error()));
    int status = (*transfer)->status();
    if (request.fail_on_status && (status < 200 || status >= 300)) {
        // The rest of the body is read first so that the Status error can carry it; a cancellation
        // or failure meanwhile is returned instead.
        if (auto done = (*transfer)->await_end(token); !done) return std::unexpected(std::move(done.error()));
        return std::unexpected((*transfer)->status_error((*transfer)->take_response().body));
    }
    // The stream takes ownership of the transfer, so the exchange outlives this call.
    return std::make_unique<ResponseStream>(std::move(*transfer));
}

}  // namespace core::http
