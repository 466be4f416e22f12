// Builds a route whose operation is a member function of a server's operations interface, held by shared handle.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tools/route_table.h"

namespace lumora::tools {

template <class Request, class Ops>
ToolRoute bind_route(std::string name, std::string description, const std::shared_ptr<Ops>& ops,
                     std::string (Ops::*operation)(const Request&, const core::CancellationToken&)) {
    return request_route<Request>(std::move(name), std::move(description),
                                  [ops, operation](const Request& request, const core::CancellationToken& token) {
                                      return ((*ops).*operation)(request, token);
                                  });
}

template <class Ops>
ToolRoute bind_parameterless_route(std::string name, std::string description, const std::shared_ptr<Ops>& ops,
                                   std::string (Ops::*operation)(const core::CancellationToken&)) {
    return parameterless_route(std::move(name), std::move(description),
                               [ops, operation](const core::CancellationToken& token) { return ((*ops).*operation)(token); });
}

}  // namespace lumora::tools
