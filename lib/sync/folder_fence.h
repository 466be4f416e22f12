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
// OneDrive folders are fenced the same way, on the same clock and gate, by their path below the drive root
// ("/drive/root:/Documentos"): a file is named by its drive path and is refused when it lies below a folder retired
// after its run was built, unless it also lies below a folder that stayed chosen at that removal.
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

// True when the folder was retired after `seen`: a run built before may not walk, take, mark or count it any more
// (added back since, it belongs to the runs built after that).
bool folder_retired_after(std::string_view folder, std::uint64_t seen);

// Retires the folders and runs `remove` (which deletes their rows) while no write holds the fence.
void retire_folders(std::span<const std::string> folders, const std::function<void()>& remove);

// A hold for a OneDrive run built at `seen`: admits a file by its drive path ("/drive/root:/Documentos/a.pdf")
// unless a drive folder above it was retired after `seen` (and no folder kept then lies above it too). An empty
// path is admitted.
WriteHoldPtr hold_drive_writes(std::uint64_t seen);

// Retires the drive folders (drive paths, "/drive/root:/Documentos"), except what lies below `kept`, and runs
// `remove` (which deletes their files) while no write holds the fence.
void retire_drive_folders(std::span<const std::string> folders, std::span<const std::string> kept,
                          const std::function<void()>& remove);

// True when the drive folder (or one above it) was retired after `seen`: a run built before keeps nothing of it,
// its change link included.
bool drive_folder_retired_after(std::string_view folder, std::uint64_t seen);

// The choices of the other Microsoft 365 sources (a mail folder, a Teams chat or channel, a OneNote notebook) are
// fenced the same way, on the same clock and gate, by their kind ("mail", "chat", "channel", "notebook") and id.

// A hold for a run built at `seen`: admits an item of the choice `id` of `kind` unless that choice was retired
// after `seen`. An empty id is admitted.
WriteHoldPtr hold_choice_writes(std::string kind, std::uint64_t seen);

// Retires the choices of `kind` and runs `remove` (which deletes what is stored of them) while no write holds the
// fence.
void retire_choices(std::string_view kind, std::span<const std::string> ids, const std::function<void()>& remove);

// True when the choice was retired after `seen`: a run built before keeps nothing of it, its marks included.
bool choice_retired_after(std::string_view kind, std::string_view id, std::uint64_t seen);

// The two holds as one, admitting what both admit; either may be empty (admitting everything). Released in the
// order opposite to their taking (`first` is taken first).
WriteHoldPtr both_holds(WriteHoldPtr first, WriteHoldPtr second);

}  // namespace lumora::sync
