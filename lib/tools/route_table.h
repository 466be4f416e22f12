// RouteTable: the tools of one internal tool server, each with its descriptor and its call wrapper, kept in the
// order they were registered (so the tools offered to a run, and the catalogues made from them, come out in the
// same order on every start). A name registered twice keeps one route, the later one, in the earlier place.
//
// A route's `run` decodes the arguments into the tool's request type and runs the operation; it yields the
// operation's text, or the decoder's message as the error (the operation then does not run). Operations report
// their own failures inside their text. `call_route` is the protocol form of a call: a decoding failure becomes
// the invalid-parameters error.
//
// Thread-safety: a table is filled while its server is built and only read afterwards; reads need no lock.
// Routes may be run from any thread at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "core/json/record.h"
#include "tools/tool_descriptor.h"

namespace lumora::tools {

struct ToolRoute {
    using Run = std::function<core::Result<std::string>(const core::Json& arguments, const core::CancellationToken&)>;
    ToolDescriptor descriptor;
    Run run;
};

class RouteTable {
public:
    // Inserts `route` under its name; a route already under that name is replaced (and released).
    void add_tool_route(ToolRoute route);

    // The route of `name`, or nullptr when the table has none.
    const ToolRoute* find(std::string_view name) const;
    // Copies of every descriptor, in registration order; the schemas are shared, not copied.
    std::vector<ToolDescriptor> list() const;
    const std::vector<ToolRoute>& routes() const { return routes_; }
    std::size_t size() const { return routes_.size(); }

private:
    std::vector<ToolRoute> routes_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The protocol error of a call whose arguments do not decode.
struct ProtocolError {
    int code = -32602;
    std::string message;
    bool operator==(const ProtocolError&) const = default;
};

// A call through the route's wrapper: the operation's text as a successful result, or the invalid-parameters
// error "failed to deserialize parameters: {}". Absent arguments count as an empty object.
std::variant<std::string, ProtocolError> call_route(const ToolRoute& route, const std::optional<core::Json>& arguments,
                                                    const core::CancellationToken& token);

// `schema` with the keys of every object held in ascending byte order, so that whoever writes the schema, in
// whatever order, gives the model the same text. One copy per source schema and thread: later calls on the thread
// return the same shared object.
std::shared_ptr<const core::Json> byte_ordered_schema(const std::shared_ptr<const core::Json>& schema);

// The input schema of a request type as the model sees it, built once per thread and type and shared afterwards.
template <class Request>
std::shared_ptr<const core::Json> cached_input_schema() {
    return byte_ordered_schema(core::json::shared_schema_for<Request>());
}

// A route whose arguments decode into `Request` before `operation` runs. The input schema is the request type's
// cached input schema.
template <class Request>
ToolRoute request_route(std::string name, std::string description,
                        std::function<std::string(const Request&, const core::CancellationToken&)> operation) {
    ToolRoute route;
    route.descriptor.name = std::move(name);
    route.descriptor.description = std::move(description);
    route.descriptor.input_schema = cached_input_schema<Request>();
    route.run = [operation = std::move(operation)](const core::Json& arguments,
                                                   const core::CancellationToken& token) -> core::Result<std::string> {
        auto request = core::json::record_from_json<Request>(arguments);
        if (!request) return core::fail(std::move(request.error()));
        return operation(*request, token);
    };
    return route;
}

// A route of a tool without arguments: whatever it is given is ignored.
ToolRoute parameterless_route(std::string name, std::string description,
                              std::function<std::string(const core::CancellationToken&)> operation);

}  // namespace lumora::tools
