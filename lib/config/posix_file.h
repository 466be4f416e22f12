// Small POSIX file helpers shared by the configuration file and the protection key, both of which must reach the
// disk whole (write, fsync, rename, fsync of the folder). Internal to the configuration area.
#pragma once

#include <filesystem>
#include <string_view>

namespace lumora::config::detail {

// Owns one open file descriptor and closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Writes every byte, retrying after interruptions; false (errno set) on failure.
bool write_all(int fd, std::string_view data);

// Makes a rename inside `folder` durable; failures are ignored (the rename itself already happened).
void sync_folder(const std::filesystem::path& folder);

}  // namespace lumora::config::detail
