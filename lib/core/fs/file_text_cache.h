// FileTextCache: the texts of small files that are read again and again (prompt files), kept in memory and read
// from disk again only when the file changed. A lookup costs one stat: the text is reused while the file has the
// same device, inode, size and modification time (nanoseconds) as when it was read, so an edited or replaced file
// counts from the next lookup. Failed reads are not kept.
//
// Thread-safety: every member may be called from any thread; one mutex guards the map and is never held while a
// file is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/error.h"

namespace core {

class FileTextCache {
public:
    using Reader = std::function<Result<std::string>(const std::filesystem::path&)>;

    // The cached text of `path` when the file is unchanged, else what `read` returns (kept when it succeeds).
    Result<std::shared_ptr<const std::string>> text(const std::filesystem::path& path, const Reader& read);

    // Number of reads that went to `read` (for tests and benchmarks).
    std::uint64_t reads() const;

private:
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        Identity identity;
        std::shared_ptr<const std::string> text;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t reads_ = 0;
};

}  // namespace core
