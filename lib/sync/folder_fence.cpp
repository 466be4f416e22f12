/*
 * Turns away writes of runs that began before a folder, drive folder or other choice was removed.
 * One process-wide clock moves forward by one at each removal, and the removed names are stored
 * with that moment. A write takes a hold, which keeps the gate shared for its whole life, and asks
 * it about each item; a removal takes the gate exclusively, records the names, then runs the
 * deletion. Where both locks are needed the gate comes first and the mutex second, and the mutex
 * is held only for short lookups and updates.
 */
#include "sync/folder_fence.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace lumora::sync {

namespace {

// The clock and all three records are read and changed under the mutex. Records change only while
// the gate is also held exclusively, so an answer given by a hold stays true until that hold is
// released.
struct Fence {
    std::shared_mutex gate;  // shared: a write of a run; exclusive: a removal
    std::mutex mutex;        // guards the two fields below
    std::uint64_t now = 0;
    std::map<std::string, std::uint64_t> retired_at;  // folder key → the moment of its last removal
    struct DriveRetirement {
        std::string folder;             // drive path, no trailing '/'
        std::vector<std::string> kept;  // the folders still chosen then
        std::uint64_t at = 0;
    };
    std::vector<DriveRetirement> drive_retired;
    std::map<std::string, std::uint64_t, std::less<>> choice_retired_at;  // kind '\n' id → its last removal
};

// The drive path lies at or below the drive folder.
bool drive_below(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    // The next character must be a separator, or "/drive/root:/Docs2" would count as below
    // "/drive/root:/Doc".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string drive_key(std::string_view folder) {
    std::string key(folder);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// True when `path` lies below a drive folder retired after `seen` and below none kept at that moment.
// REQUIRES: the fence's mutex held.
bool drive_refused(const Fence& f, std::string_view path, std::uint64_t seen) {
    for (const auto& retired : f.drive_retired) {
        // Each retirement is judged with its own kept list. With "/d/A" retired at 3 and "/d/A/B"
        // kept, a run of moment 2 is refused "/d/A/x" but not "/d/A/B/x"; a run of moment 3 is
        // refused neither.
        if (retired.at <= seen || !drive_below(path, retired.folder)) continue;
        const bool kept = std::any_of(retired.kept.begin(), retired.kept.end(),
                                      [&](const std::string& folder) { return drive_below(path, folder); });
        if (!kept) return true;
    }
    return false;
}

Fence& fence() {
    static Fence f;
    return f;
}

// "/a/b/", "/a//b" and "/a/b" are one folder.
std::string key_of(std::string_view folder) {
    // Purely textual, with no disk access, so a folder that is already gone still gets the same
    // key; symbolic links are not resolved.
    std::string key = std::filesystem::path(folder).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// REQUIRES: the fence's mutex held.
bool folder_refused(const Fence& f, std::string_view folder, std::uint64_t seen) {
    if (folder.empty()) return false;
    const auto found = f.retired_at.find(key_of(folder));
    // Strictly greater: a run that read 1 after the removal at moment 1 is admitted, while one
    // that read 0 is refused.
    return found != f.retired_at.end() && found->second > seen;
}

// The constructor waits for a removal in progress, since the shared lock cannot be had while the
// gate is exclusive. The destructor lets the gate go, so a hold kept long delays every removal, of
// whatever kind.
class FolderWriteHold final : public WriteHold {
public:
    explicit FolderWriteHold(std::uint64_t seen) : lock_(fence().gate), seen_(seen) {}

    bool admits(std::string_view folder) const override {
        auto& f = fence();
        std::lock_guard lock(f.mutex);
        return !folder_refused(f, folder, seen_);
    }

private:
    std::shared_lock<std::shared_mutex> lock_;
    std::uint64_t seen_;
};

class DriveWriteHold final : public WriteHold {
public:
    explicit DriveWriteHold(std::uint64_t seen) : lock_(fence().gate), seen_(seen) {}

    bool admits(std::string_view path) const override {
        if (path.empty()) return true;
        auto& f = fence();
        std::lock_guard lock(f.mutex);
        return !drive_refused(f, path, seen_);
    }

private:
    std::shared_lock<std::shared_mutex> lock_;
    std::uint64_t seen_;
};

// The separator keeps kind and id apart in one string: without it, "ab" with "c" and "a" with "bc"
// would share a key. A kind must therefore contain no newline.
std::string choice_key(std::string_view kind, std::string_view id) {
    std::string key(kind);
    key += '\n';
    key += id;
    return key;
}

// REQUIRES: the fence's mutex held.
bool choice_refused(const Fence& f, std::string_view kind, std::string_view id, std::uint64_t seen) {
    if (id.empty()) return false;
    const auto found = f.choice_retired_at.find(choice_key(kind, id));
    return found != f.choice_retired_at.end() && found->second > seen;
}

class ChoiceWriteHold final : public WriteHold {
public:
    ChoiceWriteHold(std::string kind, std::uint64_t seen) : lock_(fence().gate), kind_(std::move(kind)), seen_(seen) {}

    bool admits(std::string_view id) const override {
        auto& f = fence();
        std::lock_guard lock(f.mutex);
        return !choice_refused(f, kind_, id, seen_);
    }

private:
    std::shared_lock<std::shared_mutex> lock_;
    std::string kind_;
    std::uint64_t seen_;
};

class BothHolds final : public WriteHold {
public:
    BothHolds(WriteHoldPtr first, WriteHoldPtr second) : first_(std::move(first)), second_(std::move(second)) {}
    ~BothHolds() override { second_.reset(); }

    bool admits(std::string_view container) const override {
        // Both holds are asked about the same string, so each must understand it as a name of its
        // own sort.
        return (!first_ || first_->admits(container)) && (!second_ || second_->admits(container));
    }

private:
    WriteHoldPtr first_;
    WriteHoldPtr second_;
};

}  // namespace

WriteHoldPtr hold_choice_writes(std::string kind, std::uint64_t seen) {
    return std::make_unique<ChoiceWriteHold>(std::move(kind), seen);
}

void retire_choices(std::string_view kind, std::span<const std::string> ids, const std::function<void()>& remove) {
    auto& f = fence();
    // Waits until the last write hold is gone; from here to the end of the function no new one can
    // be taken.
    std::unique_lock gate(f.gate);
    {
        std::lock_guard lock(f.mutex);
        // One tick serves the whole call, and an empty list still moves the clock and runs the
        // deletion.
        ++f.now;
        for (const auto& id : ids) f.choice_retired_at[choice_key(kind, id)] = f.now;
    }
    // The mutex is free by now, so the clock and the retired checks can be read during a long
    // deletion. The gate is still held exclusively and is not recursive: `remove` must not take a
    // write hold or retire anything itself.
    remove();
}

bool choice_retired_after(std::string_view kind, std::string_view id, std::uint64_t seen) {
    auto& f = fence();
    std::lock_guard lock(f.mutex);
    return choice_refused(f, kind, id, seen);
}

WriteHoldPtr both_holds(WriteHoldPtr first, WriteHoldPtr second) {
    return std::make_unique<BothHolds>(std::move(first), std::move(second));
}

std::uint64_t folder_fence_now() {
    auto& f = fence();
    std::lock_guard lock(f.mutex);
    return f.now;
}

WriteHoldPtr hold_folder_writes(std::uint64_t seen) { return std::make_unique<FolderWriteHold>(seen); }

bool folder_retired_after(std::string_view folder, std::uint64_t seen) {
    auto& f = fence();
    std::lock_guard lock(f.mutex);
    return folder_refused(f, folder, seen);
}

void retire_folders(std::span<const std::string> folders, const std::function<void()>& remove) {
    auto& f = fence();
    std::unique_lock gate(f.gate);
    {
        std::lock_guard lock(f.mutex);
        ++f.now;
        for (const auto& folder : folders) f.retired_at[key_of(folder)] = f.now;
    }
    remove();
}

WriteHoldPtr hold_drive_writes(std::uint64_t seen) { return std::make_unique<DriveWriteHold>(seen); }

void retire_drive_folders(std::span<const std::string> folders, std::span<const std::string> kept,
                          const std::function<void()>& remove) {
    auto& f = fence();
    std::unique_lock gate(f.gate);
    {
        std::lock_guard lock(f.mutex);
        ++f.now;
        std::vector<std::string> kept_keys;
        for (const auto& folder : kept) kept_keys.push_back(drive_key(folder));
        for (const auto& folder : folders) {
            // The same trimming is applied to the kept folders above and to the folder asked about
            // in `drive_folder_retired_after`; a trailing '/' left on a stored folder would make
            // `drive_below` miss everything under it.
            const std::string key = drive_key(folder);
            // The latest removal of a folder is the one that counts: an earlier one is replaced.
            std::erase_if(f.drive_retired, [&](const auto& retired) { return retired.folder == key; });
            f.drive_retired.push_back({key, kept_keys, f.now});
        }
    }
    remove();
}

bool drive_folder_retired_after(std::string_view folder, std::uint64_t seen) {
    auto& f = fence();
    std::lock_guard lock(f.mutex);
    return drive_refused(f, drive_key(folder), seen);
}

}  // namespace lumora::sync
