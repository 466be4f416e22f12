#include "sync/folder_fence.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace lumora::sync {

namespace {

struct Fence {
    std::shared_mutex gate;  // shared: a write of a run; exclusive: a removal
    std::mutex mutex;        // guards the two fields below
    std::uint64_t now = 0;
    std::map<std::string, std::uint64_t> retired_at;  // folder key → the moment of its last removal
};

Fence& fence() {
    static Fence f;
    return f;
}

// "/a/b/", "/a//b" and "/a/b" are one folder.
std::string key_of(std::string_view folder) {
    std::string key = std::filesystem::path(folder).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

class FolderWriteHold final : public WriteHold {
public:
    explicit FolderWriteHold(std::uint64_t seen) : lock_(fence().gate), seen_(seen) {}

    bool admits(std::string_view folder) const override {
        if (folder.empty()) return true;
        auto& f = fence();
        std::lock_guard lock(f.mutex);
        const auto found = f.retired_at.find(key_of(folder));
        return found == f.retired_at.end() || found->second <= seen_;
    }

private:
    std::shared_lock<std::shared_mutex> lock_;
    std::uint64_t seen_;
};

}  // namespace

std::uint64_t folder_fence_now() {
    auto& f = fence();
    std::lock_guard lock(f.mutex);
    return f.now;
}

WriteHoldPtr hold_folder_writes(std::uint64_t seen) { return std::make_unique<FolderWriteHold>(seen); }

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

}  // namespace lumora::sync
