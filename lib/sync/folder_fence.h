// The fence between the writes of files runs and the removal of a configured folder from the index.
//
// A files run is built from the settings of its start and may still be reading a folder when the user removes it.
// Every write of a files run (its stored rows, chunks and marks) holds the fence, and each row or chunk it writes
// names its folder; the removal of folders waits until no write holds the fence, records the folders as retired,
// deletes their rows and admits no hold meanwhile. A write admits only the folders not retired after the moment
// its run was built (`folder_fence_now`, read before the run's settings are): so a write either lands before the
// removal (and is removed with the rest) or leaves that folder out. A folder added again later is admitted to the
// runs built after that.
//
// Thread-safety: every function may be called from any thread; the retired list is guarded. Holds are short (one
// write) and a thread holds at most one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sync/sync_contract.h"

namespace lumora::sync {

// The moment a run is built at; read it before the settings the run is built from.
std::uint64_t folder_fence_now();

// A hold of the fence for a run built at `seen`: admits a row or chunk of a folder unless the folder was retired
// after `seen`. Rows of no folder (files indexed on their own) are always admitted.
WriteHoldPtr hold_folder_writes(std::uint64_t seen);

// Retires the folders and runs `remove` (which deletes their rows) while no write holds the fence.
void retire_folders(std::span<const std::string> folders, const std::function<void()>& remove);

}  // namespace lumora::sync
