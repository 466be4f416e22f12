// What another program may leave under a name the program writes or reads in its own folders: a link to a file
// or folder outside, a dangling link, a FIFO (opening one for reading blocks until a writer comes) and a folder.
// Tests plant each in turn and check that nothing outside changes and that no call blocks.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

enum class Planted { LinkToFile, LinkToFolder, DanglingLink, Fifo, Folder };

struct PlantedCase {
    Planted kind;
    const char* label;
};

inline const std::vector<PlantedCase>& planted_cases() {
    static const std::vector<PlantedCase> cases = {
        {Planted::LinkToFile, "a link to a file outside"},
        {Planted::LinkToFolder, "a link to a folder outside"},
        {Planted::DanglingLink, "a dangling link"},
        {Planted::Fifo, "a FIFO"},
        {Planted::Folder, "a folder"},
    };
    return cases;
}

// The outside the links lead to: a file holding "ajeno" and a folder holding one such file, made afresh.
struct Outside {
    explicit Outside(const std::filesystem::path& base) : file(base / "outside.txt"), folder(base / "outside-dir") {
        reset();
    }
    void reset() const {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        write_file(file, "ajeno");
        write_file(folder / "inside.txt", "ajeno");
    }
    // Whether the outside is as reset() left it: nothing written into it, nothing added, nothing removed.
    bool untouched() const {
        std::error_code ec;
        std::size_t entries = 0;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++entries;
        return read_file(file) == "ajeno" && read_file(folder / "inside.txt") == "ajeno" && entries == 1 &&
               !std::filesystem::exists(file.parent_path() / "nowhere");
    }
    std::filesystem::path file;
    std::filesystem::path folder;
};

// Removes whatever has the name `path` and plants `kind` there (its parent folder is made first).
inline void plant(const std::filesystem::path& path, Planted kind, const Outside& outside) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path.parent_path(), ec);
    switch (kind) {
        case Planted::LinkToFile: std::filesystem::create_symlink(outside.file, path, ec); break;
        case Planted::LinkToFolder: std::filesystem::create_directory_symlink(outside.folder, path, ec); break;
        case Planted::DanglingLink:
            std::filesystem::create_symlink(outside.file.parent_path() / "nowhere", path, ec);
            break;
        case Planted::Fifo: ::mkfifo(path.c_str(), 0600); break;
        case Planted::Folder: std::filesystem::create_directory(path, ec); break;
    }
}

// Whether `path` itself (not what a link names) is a regular file.
inline bool is_plain_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// Runs `call` on a thread of its own and gives its result, or nothing when it has not returned within a ceiling
// of 20 seconds: a call that blocked on a planted FIFO. The thread is then left behind (detached), so the test
// fails rather than hangs.
template <typename Call>
auto within_ceiling(Call call) -> std::optional<decltype(call())> {
    auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

}  // namespace testing_support
