// Runs the default GLib main context for the host's tests that need one without a window.
#pragma once

#include <chrono>
#include <functional>

namespace host_tests {

// Iterates the default main context until `done()` is true or `guard` has passed; returns `done()`.
bool run_main_context_until(const std::function<bool()>& done, std::chrono::seconds guard);

}  // namespace host_tests
