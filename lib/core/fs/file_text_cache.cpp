#include "core/fs/file_text_cache.h"

#include <sys/stat.h>

#include <optional>

namespace core {

namespace {

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

Result<std::shared_ptr<const std::string>> FileTextCache::text(const std::filesystem::path& path,
                                                               const Reader& read) {
    struct stat before {};
    std::optional<Identity> identity;
    if (::stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode))
        identity = Identity{static_cast<std::uint64_t>(before.st_dev), static_cast<std::uint64_t>(before.st_ino),
                            static_cast<std::int64_t>(before.st_size), nanoseconds(before.st_mtim),
                            nanoseconds(before.st_ctim)};
    if (identity) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(path.native());
        if (it != entries_.end() && it->second.identity == *identity) return it->second.text;
    }
    auto fresh = read(path);
    {
        std::lock_guard lock(mutex_);
        ++reads_;
    }
    if (!fresh) return fail(std::move(fresh.error()));
    auto shared = std::make_shared<const std::string>(std::move(*fresh));
    // Kept only when the file is known and did not change while it was read.
    struct stat after {};
    if (identity && ::stat(path.c_str(), &after) == 0 && static_cast<std::int64_t>(after.st_size) == identity->size &&
        nanoseconds(after.st_mtim) == identity->modified_ns && nanoseconds(after.st_ctim) == identity->changed_ns &&
        static_cast<std::uint64_t>(after.st_ino) == identity->inode) {
        std::lock_guard lock(mutex_);
        entries_[path.native()] = Entry{*identity, shared};
    }
    return shared;
}

std::uint64_t FileTextCache::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace core
