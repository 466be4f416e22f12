#include "startup/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "log/logger.h"

namespace lumora::app {

void arm_exit_deadline(int status, std::chrono::milliseconds after) {
    static std::atomic<bool> armed{false};
    if (armed.exchange(true)) return;
    std::thread([status, after] {
        std::this_thread::sleep_for(after);
        log::warn("startup", fmt::format("The shutdown did not end within {} ms; ending the process", after.count()));
        end_process(status);
    }).detach();
}

void end_process(int status) {
    // No flush that could wait: a stream's lock may be held by a thread blocked on a full pipe. What the program
    // prints is flushed line by line as it is printed, and the log is written without a buffer.
    ::_exit(status);
}

}  // namespace lumora::app
