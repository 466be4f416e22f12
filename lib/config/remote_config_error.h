// Error codes of the remote configuration; match them with `core::Error::is`. A failed fetch reaches the caller of
// the refresh as FetchFailed ("Failed to fetch remote config: …") whose cause carries the fetch's own code.
#pragma once

namespace lumora::config {

enum class RemoteConfigError {
    BackendNotEnabled,  // "Backend routing not enabled": `backend_url` is empty
    NoToken,            // "No token available: {}"
    FetchFailed,        // "Failed to fetch remote config: {}"
    RequestFailed,      // "Remote config fetch failed: {}": no answer (transport error, refused address)
    ServiceError,       // "Remote config error ({status}): {body}"
    ParseFailed,        // "Failed to parse remote config: {}"
};

}  // namespace lumora::config
