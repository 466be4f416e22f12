// The running instance hears of a second launch through its socket; a launch that connects and then says
// nothing (stopped, or stuck) must not hold the running program's main loop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/desktop/single_instance.h"
#include "smoke/main_loop.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

using lumora::host::SingleInstance;

TEST(SingleInstance, ASilentSecondLaunchDoesNotHoldTheRunningOne) {
    testing_support::TempDir dir("lumora-instance");
    std::atomic<bool> silent_open{false};
    int launches = 0;
    bool called_while_silent_open = false;
    auto first = SingleInstance::acquire(dir.path(), dir.path(), [&] {
        ++launches;
        called_while_silent_open = silent_open.load();
    });
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ((*first)->role(), SingleInstance::Role::Primary);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "lumora.sock").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    silent_open = true;
    // The silent launch goes away once the running one has reacted, or after a hang guard.
    std::mutex mutex;
    std::condition_variable reacted;
    bool done = false;
    std::thread closer([&] {
        std::unique_lock lock(mutex);
        reacted.wait_for(lock, std::chrono::seconds(15), [&] { return done; });
        silent_open = false;
        ::close(fd);
    });
    host_tests::run_main_context_until([&] { return launches > 0; }, std::chrono::seconds(30));
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    reacted.notify_all();
    closer.join();

    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(called_while_silent_open) << "the running instance waited for the silent launch to go away";

    // A well-behaved second launch is still heard, and finds itself secondary.
    auto second = SingleInstance::acquire(dir.path(), dir.path(), {});
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->role(), SingleInstance::Role::Secondary);
    host_tests::run_main_context_until([&] { return launches > 1; }, std::chrono::seconds(30));
    EXPECT_EQ(launches, 2);
}

}  // namespace

namespace {

// The lock files (the runtime folder's and the data folder's) are the program's own: what is planted at their
// names is never opened through nor blocked on, so neither the start nor the probe of another start hangs or
// touches the outside.
TEST(SingleInstance, WhatIsPlantedAtTheLockIsNeitherFollowedNorBlockedOn) {
    testing_support::TempDir dir("lumora-instance-planted");
    const testing_support::Outside outside(dir / "elsewhere");
    const auto runtime = dir / "runtime";
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    for (const auto& at : {runtime / "lumora.lock", data / "lumora-data.lock"}) {
        for (const auto& c : testing_support::planted_cases()) {
            SCOPED_TRACE(at.string() + ": " + c.label);
            outside.reset();
            testing_support::plant(at, c.kind, outside);
            EXPECT_FALSE(SingleInstance::held_elsewhere(runtime, data));
            auto instance = SingleInstance::acquire(runtime, data, {});
            EXPECT_FALSE(instance);
            EXPECT_TRUE(outside.untouched());
            std::filesystem::remove_all(at);
        }
    }
}

// A start under another runtime folder (another or no XDG_RUNTIME_DIR) finds the data folder taken: it does not
// run beside the first on the same data, and the data folder is free again once the first has ended.
TEST(SingleInstance, AnotherRuntimeFolderFindsTheDataFolderTaken) {
    testing_support::TempDir dir("lumora-instance-data");
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    auto first = SingleInstance::acquire(dir / "runtime-1", data, {});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ((*first)->role(), SingleInstance::Role::Primary);
    EXPECT_TRUE(SingleInstance::held_elsewhere(dir / "runtime-2", data));
    {
        auto second = SingleInstance::acquire(dir / "runtime-2", data, {});
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_EQ((*second)->role(), SingleInstance::Role::Secondary);
    }
    first->reset();
    EXPECT_FALSE(SingleInstance::held_elsewhere(dir / "runtime-2", data));
    auto third = SingleInstance::acquire(dir / "runtime-2", data, {});
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ((*third)->role(), SingleInstance::Role::Primary);
}

}  // namespace
