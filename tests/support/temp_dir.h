// A temporary folder removed with its content when the value is destroyed.
#pragma once

#include <filesystem>
#include <string_view>

namespace testing_support {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "lumora-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `path` (creating parent folders); returns false on failure.
bool write_file(const std::filesystem::path& path, std::string_view content);
// The whole file, or an empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace testing_support
