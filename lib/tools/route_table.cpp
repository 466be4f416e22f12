/*
 * Stores tool routes in a vector for stable order and a name index for lookup, and runs them in
 * protocol form. The index holds positions, not pointers, so it survives the vector's growth.
 * Schemas are reordered once per thread and then shared by the descriptors that use them.
 */
#include "tools/route_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/json/writer.h"

namespace lumora::tools {

std::shared_ptr<const core::Json> byte_ordered_schema(const std::shared_ptr<const core::Json>& schema) {
    // Keyed by the source object, which the entry keeps alive so that its address is never reused.
    struct Entry {
        std::shared_ptr<const core::Json> source;
        std::shared_ptr<const core::Json> ordered;
    };
    // Being per thread, the cache needs no lock. Nothing removes entries, so it suits long-lived
    // schemas, not ones created for each call.
    thread_local std::unordered_map<const core::Json*, Entry> cache;
    auto& entry = cache[schema.get()];
    // A new entry starts with a null `ordered`; if the copy throws, it stays null and the next
    // call tries again. The schema itself must not be null.
    if (!entry.ordered) {
        entry.source = schema;
        entry.ordered = std::make_shared<const core::Json>(core::json::byte_ordered(*schema));
    }
    return entry.ordered;
}

void RouteTable::add_tool_route(ToolRoute route) {
    // The size before insertion is the position push_back will fill. Registering a, b, then a
    // again finds position 0 and replaces it. Growth can move routes, so pointers from find don't
    // outlive a later add.
    auto [it, inserted] = index_.try_emplace(route.descriptor.name, routes_.size());
    if (inserted) routes_.push_back(std::move(route));
    else routes_[it->second] = std::move(route);
}

const ToolRoute* RouteTable::find(std::string_view name) const {
    auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &routes_[it->second];
}

std::vector<ToolDescriptor> RouteTable::list() const {
    std::vector<ToolDescriptor> out;
    out.reserve(routes_.size());
    for (const auto& route : routes_) out.push_back(route.descriptor);
    return out;
}

std::variant<std::string, ProtocolError> call_route(const ToolRoute& route, const std::optional<core::Json>& arguments,
                                                    const core::CancellationToken& token) {
    static const core::Json empty_object = core::Json::object();
    // An explicit JSON null is not absent: it reaches the route as null, not as the empty object.
    auto text = route.run(arguments ? *arguments : empty_object, token);
    if (!text) return ProtocolError{-32602, "failed to deserialize parameters: " + text.error().message()};
    return std::move(*text);
}

ToolRoute parameterless_route(std::string name, std::string description,
                              std::function<std::string(const core::CancellationToken&)> operation) {
    ToolRoute route;
    route.descriptor.name = std::move(name);
    route.descriptor.description = std::move(description);
    route.descriptor.input_schema = parameterless_schema();
    // This wrapper never yields an error, so call_route can't answer invalid parameters for such a
    // route.
    route.run = [operation = std::move(operation)](const core::Json&, const core::CancellationToken& token)
        -> core::Result<std::string> { return operation(token); };
    return route;
}

}  // namespace lumora::tools
