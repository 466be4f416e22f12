#include "startup/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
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
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace lumora::app
