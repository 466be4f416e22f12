// GraphError: why a Microsoft Graph request or one of its records failed. The texts are the Graph client's own
// English texts; callers that show them to the user wrap them in their own words.
//
// Thread-safety: plain values.
#pragma once

#include <string>

#include "core/error.h"

namespace lumora::graph {

enum class GraphError {
    NoToken,          // "Failed to get access token: {}"
    Send,             // "Failed to send request to Graph API"
    Status,           // "Graph API returned error: {status} - {the service's message}"
    Decode,           // "Failed to parse Graph API response"
    InvalidArgument,  // a caller's value the request cannot carry
    Refused,          // a URL or file name the client will not use
    Io,               // a local file could not be written
    Cache,            // the response cache's database failed
    Incomplete,       // a listing stopped before its end (page cap or a repeated next link)
    AccountChanged,   // another account took over the data after the call began (see AccountFence)
};

core::Error make_error(GraphError code, std::string message);

}  // namespace lumora::graph
