// Calls of a page function from the host on a real web view (WebKitGTK on the X display named by DISPLAY), kept
// apart from the test files so that only this library compiles against GTK.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace host_tests {

struct PageCallsReport {
    int answered = 0;            // calls whose page function returned the length of the batch text it was given
    std::size_t delivered = 0;   // bytes of batch text handed to the page
    std::size_t heap_before = 0; // bytes in use on the heap once the page had answered a first call
    std::size_t heap_after = 0;  // the same once every call was answered
    std::string failure;
};

// Loads a one-line page, then delivers `calls` event batches of about `payload_bytes` each to it the way the window
// delivers events (event_batch_arguments through call_page_function), one after the other.
PageCallsReport run_page_calls(int calls, std::size_t payload_bytes, std::chrono::seconds timeout);

}  // namespace host_tests
