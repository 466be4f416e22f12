// BenchDataDir: gives a benchmark program a data folder of its own, so nothing it logs or saves reaches the
// user's real one. APPDATA and HOME point into a temporary folder (removed at exit) and the logger is given that
// folder before anything logs. Construct it first thing in main, before any thread starts.
#pragma once

#include <cstdlib>
#include <string_view>

#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

class BenchDataDir {
public:
    explicit BenchDataDir(std::string_view name) : dir_(name) {
        ::setenv("APPDATA", dir_.path().c_str(), 1);
        ::setenv("HOME", dir_.path().c_str(), 1);
        lumora::log::init_logger(folders());
    }

    lumora::Folders folders() const {
        return lumora::Folders(lumora::Folders::Environment{.appdata = dir_.path().string(),
                                                            .home = dir_.path().string()});
    }

private:
    testing_support::TempDir dir_;
};
