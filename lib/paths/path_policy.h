// PathPolicy: the one rule for every tool and command that takes a file path from the model or the page.
//
// A path is allowed when its real path (links and ".." resolved as far as it exists, the rest taken as written)
// lies inside one of the allowed roots and not inside the program's own data:
//   - allowed roots: the user's configured folders (read again at every check, since they change while the
//     program runs), the paths the user chose in a dialog (registered with `allow_chosen`), and the program's
//     output folders (generated media, pasted pictures), which may lie inside the program's data folder;
//   - always refused: the program's data (product folder with config.json, the database, the token store and
//     the protection key; the web view's folder), including a hard link to one of its files placed elsewhere.
// Relative paths are refused ("~" and "~/…" are expanded to the home folder first).
//
// Checking a name and then using it races with whoever can rename folders under it, so the opening and
// writing operations here never follow a link at any step of the checked real path and check the opened file
// (or folder) again. Writes are atomic: a temporary sibling is written, flushed and renamed onto the name.
//
// Errors are core::Error values of PathError with Spanish texts that quote the path as it was given.
//
// Thread-safety: every operation may run on any thread at once; `allow_chosen` takes an internal lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fs/unique_fd.h"

namespace lumora::paths {

enum class PathError {
    Empty,         // "No se indicó ninguna ruta."
    NotAbsolute,   // "La ruta «{}» no es absoluta: indica la ruta completa."
    OutsideRoots,  // "La ruta «{}» está fuera de las carpetas permitidas: …"
    ProgramData,   // "La ruta «{}» pertenece a los datos internos de Lumora y no se puede usar."
    NotFound,      // "No se encontró «{}»."
    NotAFile,      // "«{}» no es un archivo."
    NotAFolder,    // "«{}» no es una carpeta."
    Changed,       // "La ruta «{}» cambió mientras se comprobaba; vuelve a intentarlo."
    Io,            // "No se pudo acceder a «{}»: {}" (the system's text)
};

// The error of `code` for the path as the caller gave it; `detail` fills the Io text.
core::Error make_error(PathError code, std::string_view path, std::string_view detail = {});

struct PathRoots {
    // The user's configured folders, asked at every check. May be empty.
    std::function<std::vector<std::filesystem::path>()> configured_folders;
    // The program's output folders (allowed even inside a protected folder).
    std::vector<std::filesystem::path> output_folders;
    // The program's own data, refused at any depth (except inside an output folder).
    std::vector<std::filesystem::path> protected_folders;
    // For "~"; empty means "~" is not expanded (and so refused as relative).
    std::filesystem::path home;
};

// A file opened for reading after the policy allowed it. Readers read from `fd` (with pread, so that several
// parts may be read from it) and never open `path` again.
struct OpenedFile {
    core::UniqueFd fd;
    std::filesystem::path path;  // the real path
    std::uint64_t size = 0;
};

// What a file opened for reading must pass besides being a regular file, so that every reader of a user's file
// (the page's commands, the model's tools, the window's local-file route) applies the same checks.
struct ReadScope {
    // True when the real path of the opened file is allowed; absent allows every path.
    std::function<bool(const std::filesystem::path&)> allows;
    // Folders of the program's own files, refused by device and inode wherever a hard link puts them.
    std::vector<std::filesystem::path> protected_folders;
    // Folders inside protected ones whose files the user may read (the program's output folders).
    std::vector<std::filesystem::path> exempt_folders;
};

// Opens the absolute path `real` once, without following a link at any step, and checks the opened file: a
// regular file (a FIFO, device or folder is refused, and cannot block the open), not on a kernel file system
// (/proc, /sys and the like, whose "files" are the process's state), allowed by `scope` wherever it now lies, and
// not a second name of one of the program's own files. The descriptor blocks again for reading. Errors quote
// `requested`: NotFound, NotAFile, OutsideRoots, Changed (a link took a checked name's place), ProgramData, Io
// (with the system's error as its cause).
core::Result<OpenedFile> open_checked(const std::filesystem::path& real, const ReadScope& scope,
                                      std::string_view requested);

class PathPolicy {
public:
    explicit PathPolicy(PathRoots roots);

    // The program's policy: the product folder (and `extra_protected`, the web view's folder) protected, its
    // "generated_images", "generated_videos" and "chat_paste_cache" folders the output folders.
    static std::shared_ptr<PathPolicy> for_product(
        const std::filesystem::path& product_dir, const std::filesystem::path& home,
        std::function<std::vector<std::filesystem::path>()> configured_folders,
        std::vector<std::filesystem::path> extra_protected = {});

    // Registers a file or folder the user chose in a dialog as an allowed root for the rest of the run.
    void allow_chosen(const std::filesystem::path& path);

    // "~" → home, "~/x" → home/x; any other text unchanged (no "~user").
    std::filesystem::path expand_tilde(std::string_view path) const;

    // The real path of `requested` when the policy allows it (it need not exist). Errors: Empty, NotAbsolute,
    // OutsideRoots, ProgramData.
    core::Result<std::filesystem::path> resolve(std::string_view requested) const;

    // True when `path` (absolute) is allowed; never throws.
    bool allows(const std::filesystem::path& path) const;

    // Opens an existing regular file for reading, race-free, through `open_checked` with this policy's scope.
    // Errors: those of `resolve`, NotFound, NotAFile (also a /proc or /sys file), Changed, ProgramData (a hard link
    // to the program's data), Io.
    core::Result<OpenedFile> open_for_reading(std::string_view requested) const;

    // The scope `open_for_reading` checks an opened file against.
    ReadScope read_scope() const;

    // The real path of an existing folder the policy allows (a working folder). Errors: those of `resolve`,
    // NotFound, NotAFolder.
    core::Result<std::filesystem::path> resolve_folder(std::string_view requested) const;

    // Replaces (or creates) the file at `requested` with `bytes` atomically; missing parent folders are created
    // when `create_parents`. An existing file keeps its permission bits; a new one gets 0666 less the umask.
    // Returns the real path written. Errors: those of `resolve`, NotFound (missing parent), NotAFile, Changed, Io.
    core::Result<std::filesystem::path> write_atomic(std::string_view requested, std::string_view bytes,
                                                     bool create_parents) const;

private:
    enum class Verdict { Allowed, Outside, Protected };
    Verdict judge(const std::filesystem::path& real) const;
    core::Result<std::filesystem::path> resolve_expanded(const std::filesystem::path& path,
                                                         std::string_view requested) const;

    PathRoots roots_;
    mutable std::mutex chosen_lock_;
    std::vector<std::filesystem::path> chosen_;  // guarded by chosen_lock_
};

// Opens the absolute, link-free path `real` for reading, one component at a time, refusing a link at any of
// them (ELOOP / ENOTDIR); a FIFO or device at the end does not block the open. The errno on failure.
core::Result<core::UniqueFd> open_without_links(const std::filesystem::path& real);

// The path the kernel reports for an open descriptor (/proc/self/fd); empty when unknown.
std::filesystem::path opened_path(int fd);

// True when `path` is `root` or lies below it (whole components compared).
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace lumora::paths
