// For test and bench programs that run the real back end against loopback peers: installs the service addresses
// of the file named by LUMORA_TEST_ENDPOINTS (when set) for the whole process, and keeps every request on the
// loopback interface whatever the configuration names. The program itself has no such switch.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "config/endpoints.h"
#include "core/http/url_policy.h"

namespace testing_support {

// False (the reason printed on standard error) when the file cannot be read as service addresses.
inline bool use_loopback_endpoints_from_environment() {
    core::http::set_loopback_only_for_tests(true);
    const char* file = std::getenv("LUMORA_TEST_ENDPOINTS");
    if (file == nullptr || *file == '\0') return true;
    auto endpoints = lumora::config::Endpoints::from_file(file);
    if (!endpoints) {
        std::fprintf(stderr, "Invalid service addresses: %s\n", endpoints.error().message().c_str());
        return false;
    }
    lumora::config::Endpoints::use_for_process(std::move(*endpoints));
    return true;
}

}  // namespace testing_support
