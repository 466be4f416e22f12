/*
 * Lists, checks and removes what lies below a root, reaching folders by descriptor, one name at a
 * time, without following a link below the root. A path is first reduced to names relative to the
 * root, which walk_to then opens in turn. The check and the removal recurse over entry lists that
 * entries_of has read completely, so no directory stream is open while they descend. A missing
 * folder counts as empty when listing or checking, and as already done when removing.
 */
#include "core/fs/own_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/os_error.h"

namespace core {

namespace {

// `path` below `root` as the names to walk, or EINVAL for a path outside it or with a "..".
Result<std::filesystem::path> relative_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    // Inner ".." parts are resolved before the test: with root "/data", "/data/a/../b" becomes "b"
    // and passes, while "/data/../etc" becomes "../etc" and is refused.
    const std::filesystem::path below = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (below.empty()) return fail(os_error(EINVAL));
    for (const auto& name : below)
        if (name == "..") return fail(os_error(EINVAL));
    return below;
}

// Opens the folder `name` of `dir` without following a link: ELOOP for a link, ENOTDIR for anything else.
Result<UniqueFd> open_child_folder(int dir, const char* name) {
    UniqueFd next(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.valid()) return next;
    // Kept across fstatat, which can change errno. A missing name makes both calls fail and comes
    // back as ENOENT, which the callers below rely on.
    const int error = errno;
    struct stat info {};
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(os_error(S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR));
    return fail(os_error(error));
}

// Creates nothing. The root is opened without O_NOFOLLOW, so it may itself be a link; an empty
// `below` or "." yields the root.
Result<UniqueFd> walk_to(const std::filesystem::path& root, const std::filesystem::path& below) {
    UniqueFd dir(::open(root.lexically_normal().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fail(os_error(errno));
    for (const auto& name : below) {
        if (name == "." || name.empty()) continue;
        dir = TRY(open_child_folder(dir.get(), name.c_str()));
    }
    return dir;
}

// `mode` has to come from a stat that does not follow links, or Link could not be told from its
// target.
OwnEntryType type_of(mode_t mode) {
    if (S_ISLNK(mode)) return OwnEntryType::Link;
    if (S_ISDIR(mode)) return OwnEntryType::Folder;
    if (S_ISREG(mode)) return OwnEntryType::File;
    return OwnEntryType::Other;
}

// The entries of the folder open at `dir` (the descriptor is duplicated: the caller keeps its own).
Result<std::vector<OwnFolderEntry>> entries_of(int dir) {
    // fdopendir takes over the descriptor it is given and closedir closes it, hence the copy. The
    // copy shares its read position with `dir`, so without the rewind a second listing would start
    // where the first ended.
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(os_error(errno));
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        const int error = errno;
        ::close(copy);
        return fail(os_error(error));
    }
    ::rewinddir(stream);
    std::vector<OwnFolderEntry> entries;
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart; it
        // is cleared each round because the fstatat below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        entries.push_back({name, type_of(info.st_mode)});
    }
    ::closedir(stream);
    if (error != 0) return fail(os_error(error));
    return entries;
}

}  // namespace

Result<UniqueFd> open_own_folder(const std::filesystem::path& root, const std::filesystem::path& folder) {
    const std::filesystem::path base = root.lexically_normal();
    // The root gets its own branch, walking no names at all.
    if (folder.lexically_normal() == base) return walk_to(base, {});
    const std::filesystem::path below = TRY(relative_below(base, folder));
    return walk_to(base, below);
}

Result<std::vector<OwnFolderEntry>> list_own_folder(const std::filesystem::path& root,
                                                    const std::filesystem::path& folder) {
    auto dir = open_own_folder(root, folder);
    if (!dir) {
        if (os_error_number(dir.error()) == ENOENT) return std::vector<OwnFolderEntry>{};
        return fail(dir.error());
    }
    return entries_of(dir->get());
}

namespace {

Result<void> check_tree_at(int dir, int depth_left) {
    for (const auto& entry : TRY(entries_of(dir))) {
        switch (entry.type) {
            case OwnEntryType::File:
                break;
            case OwnEntryType::Link:
                return fail(os_error(ELOOP));
            case OwnEntryType::Other:
                return fail(os_error(EINVAL));
            case OwnEntryType::Folder: {
                // With `max_depth` 2, a/b below the checked folder is entered (2, then 1, then 0),
                // but a folder inside b fails, even an empty one. With 0, no subfolder is
                // accepted.
                if (depth_left == 0) return fail(os_error(ELOOP));
                const UniqueFd child = TRY(open_child_folder(dir, entry.name.c_str()));
                TRY(check_tree_at(child.get(), depth_left - 1));
                break;
            }
        }
    }
    return {};
}

}  // namespace

Result<void> check_own_tree(const std::filesystem::path& root, const std::filesystem::path& folder, int max_depth) {
    auto dir = open_own_folder(root, folder);
    if (!dir) {
        if (os_error_number(dir.error()) == ENOENT) return {};
        return fail(dir.error());
    }
    return check_tree_at(dir->get(), max_depth);
}

Result<void> remove_own_entry_at(const UniqueFd& folder, const std::string& name) {
    // The name must be a single component: a slash or ".." would let the calls below act outside
    // `folder`.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return fail(os_error(EINVAL));
    struct stat info {};
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result<void>{} : fail(os_error(errno));
    // Links, FIFOs and files are unlinked as entries; the target of a link stays untouched.
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(os_error(errno));
        return {};
    }
    {
        const UniqueFd child = TRY(open_child_folder(folder.get(), name.c_str()));
        const auto entries = TRY(entries_of(child.get()));
        // Emptied first, as AT_REMOVEDIR takes only an empty folder. The first failure ends the
        // removal, and what was already deleted stays deleted.
        for (const auto& entry : entries) TRY(remove_own_entry_at(child, entry.name));
    }
    if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(os_error(errno));
    return {};
}

Result<void> remove_own_entry(const std::filesystem::path& root, const std::filesystem::path& path) {
    const std::filesystem::path below = TRY(relative_below(root, path));
    // Refuses the root itself, which is "." here, and a path with a trailing slash, whose last
    // name is empty.
    if (below.filename().empty() || below.filename() == ".") return fail(os_error(EINVAL));
    // Only the parent is walked: for "a/b/c" the folder "a/b" is opened and "c" is left unopened,
    // so a link of that name is removed rather than refused.
    auto parent = walk_to(root, below.parent_path());
    if (!parent) {
        // No folder on the way: nothing of that name to remove.
        if (os_error_number(parent.error()) == ENOENT) return {};
        return fail(parent.error());
    }
    return remove_own_entry_at(*parent, below.filename().string());
}

}  // namespace core
