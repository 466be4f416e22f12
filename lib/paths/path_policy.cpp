/*
 * Decides which paths may be read or written, and opens them so that the decision still holds for
 * the file actually reached. A request has its tilde expanded, is resolved to a real path and is
 * judged against the output, protected, configured and chosen folders. The opening then walks that
 * real path without following links and checks where the descriptor lies. Reads also look for hard
 * links into the protected folders, while writes fill a temporary sibling and rename it inside the
 * opened folder. The chosen folders can grow while the policy is in use, so a mutex guards them.
 */
#include "paths/path_policy.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "core/fs/atomic_file.h"
#include "core/fs/os_error.h"

namespace lumora::paths {

namespace fs = std::filesystem;

namespace {

// The real path as far as it exists, the rest appended as written and normalised; nothing when it cannot be
// resolved.
std::optional<fs::path> real_path(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec || !real.is_absolute()) return std::nullopt;
    // weakly_canonical keeps a trailing separator of the part that does not exist.
    if (!real.has_filename() && real != real.root_path()) real = real.parent_path();
    return real;
}

// How many protected entries the hard-link check looks at before giving up; the product folder holds a few
// hundred at most, so reaching this means something else is going on and the file is refused.
constexpr std::size_t kMaxProtectedEntries = 50'000;

std::string system_text(int error_number) { return core::os_error(error_number).message(); }

}  // namespace

// Only Io uses `detail`. The code travels with the text, so a caller can branch on it without
// reading the message.
core::Error make_error(PathError code, std::string_view path, std::string_view detail) {
    switch (code) {
        case PathError::Empty: return core::Error(code, "No se indicó ninguna ruta.");
        case PathError::NotAbsolute:
            return core::Error(code, fmt::format("La ruta «{}» no es absoluta: indica la ruta completa.", path));
        case PathError::OutsideRoots:
            return core::Error(code, fmt::format("La ruta «{}» está fuera de las carpetas permitidas: solo se "
                                                 "pueden usar las carpetas configuradas en Lumora, las que el "
                                                 "usuario eligió y la carpeta de resultados del programa.",
                                                 path));
        case PathError::ProgramData:
            return core::Error(
                code, fmt::format("La ruta «{}» pertenece a los datos internos de Lumora y no se puede usar.", path));
        case PathError::NotFound: return core::Error(code, fmt::format("No se encontró «{}».", path));
        case PathError::NotAFile: return core::Error(code, fmt::format("«{}» no es un archivo.", path));
        case PathError::NotAFolder: return core::Error(code, fmt::format("«{}» no es una carpeta.", path));
        case PathError::Changed:
            return core::Error(
                code, fmt::format("La ruta «{}» cambió mientras se comprobaba; vuelve a intentarlo.", path));
        case PathError::Io: return core::Error(code, fmt::format("No se pudo acceder a «{}»: {}", path, detail));
    }
    return core::Error(code, std::string(path));
}

// Compares whole components, not text: /data/app holds /data/app/x and itself, but not /data/app2.
// Nothing is resolved here, so links and ".." must be gone from both paths beforehand. An empty
// root has no components and would hold every path.
bool is_inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

// The kernel's present name for the open file, which follows a rename made after the opening.
// Empty when the link cannot be read, which callers treat as a change.
fs::path opened_path(int fd) {
    std::error_code ec;
    fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? fs::path{} : at;
}

// Opens each component relative to the folder before it. O_NOFOLLOW on the whole path would cover
// only its last component, whereas here a link at any depth makes the step fail. The path must
// therefore be resolved already: even a harmless link is refused.
core::Result<core::UniqueFd> open_without_links(const fs::path& real) {
    if (!real.is_absolute()) return std::unexpected(core::os_error(EINVAL));
    // An O_PATH descriptor serves only as the base for the next openat, so folders need search
    // permission but not read permission.
    core::UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(core::os_error(errno));
    std::vector<std::string> names;
    for (const auto& part : real.relative_path())
        if (!part.empty()) names.push_back(part.string());
    // Only "/" has no components; open_checked turns this EISDIR into NotAFile.
    if (names.empty()) return std::unexpected(core::os_error(EISDIR));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // ".." is not a link, so O_NOFOLLOW would let it climb out of the path that was judged.
        if (names[i] == "." || names[i] == "..") return std::unexpected(core::os_error(EINVAL));
        // Without O_NONBLOCK, opening a FIFO would wait for a writer before its type could be
        // checked; O_NOCTTY keeps a terminal from becoming the controlling one.
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                               : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        core::UniqueFd next(::openat(dir.get(), names[i].c_str(), flags));
        if (!next.valid()) return std::unexpected(core::os_error(errno));
        dir = std::move(next);
    }
    return dir;
}

namespace {

// Opens the folder `real` without following a link at any step; with `create`, missing folders are made on
// the way. The errno on failure.
core::Result<core::UniqueFd> open_folder_without_links(const fs::path& real, bool create) {
    // Unlike in open_without_links, "/" is a valid result here: with no components the loop does
    // nothing and this descriptor is returned.
    core::UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(core::os_error(errno));
    for (const auto& part : real.relative_path()) {
        const std::string name = part.string();
        if (name.empty()) continue;
        if (name == "." || name == "..") return std::unexpected(core::os_error(EINVAL));
        core::UniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && create) {
            // EEXIST means someone else made the entry since the openat above. That is accepted,
            // because the second openat still refuses it if it is a link or not a folder.
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(core::os_error(errno));
            next = core::UniqueFd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.valid()) return std::unexpected(core::os_error(errno));
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

namespace {

constexpr unsigned long kConfigFsMagic = 0x62656570;  // not in every linux/magic.h

// Kernel file systems whose "files" are the state of processes and devices (the environment, memory maps,
// settings), never a user's document.
bool on_kernel_file_system(int fd) {
    struct statfs info {};
    // A file system that cannot be identified counts as a kernel one, so the file is refused.
    if (::fstatfs(fd, &info) != 0) return true;
    switch (static_cast<unsigned long>(info.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case kConfigFsMagic:
        case BPF_FS_MAGIC:
        case EFIVARFS_MAGIC:
        case PSTOREFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// True when (device, inode) is one of the files below `scope.protected_folders` (outside its exempt folders).
bool is_protected_inode(const ReadScope& scope, std::uint64_t device, std::uint64_t inode) {
    // As given and as resolved, since the walk names entries below the protected folders as they were given.
    std::vector<fs::path> exempt = scope.exempt_folders;
    for (const auto& folder : scope.exempt_folders)
        if (auto real = real_path(folder)) exempt.push_back(std::move(*real));
    // Counted across all protected folders together, exempt entries included, so the limit bounds
    // the whole check.
    std::size_t seen = 0;
    for (const auto& folder : scope.protected_folders) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (++seen > kMaxProtectedEntries) return true;
            const bool is_exempt = std::any_of(exempt.begin(), exempt.end(),
                                               [&](const fs::path& e) { return is_inside(e, it->path()); });
            if (is_exempt) {
                // The contents of an exempt folder are not walked, so a large output folder adds
                // just one entry to the count.
                if (it->is_directory(ec)) it.disable_recursion_pending();
                // is_directory may have set `ec`, and the loop condition would take that for the
                // end of the walk.
                ec.clear();
                continue;
            }
            struct stat info {};
            // A file with a single link cannot be the one being opened under another name, so it
            // is passed over. lstat keeps a symbolic link from being mistaken for its target.
            if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) continue;
            // Inode numbers are unique only within one file system, hence the device as well.
            if (static_cast<std::uint64_t>(info.st_dev) == device && static_cast<std::uint64_t>(info.st_ino) == inode)
                return true;
        }
    }
    return false;
}

}  // namespace

// Opens first and checks afterwards on the descriptor, so the checks concern the very file the
// caller will read. `real` must be a resolved path; `requested` appears only in messages.
core::Result<OpenedFile> open_checked(const fs::path& real, const ReadScope& scope, std::string_view requested) {
    auto opened = open_without_links(real);
    if (!opened) {
        const int error = core::os_error_number(opened.error());
        if (error == ENOENT) return core::fail(make_error(PathError::NotFound, requested));
        if (error == EISDIR) return core::fail(make_error(PathError::NotAFile, requested));
        // ELOOP / ENOTDIR: a link took the place of a checked folder or file since the path was resolved.
        if (error == ELOOP || error == ENOTDIR) return core::fail(make_error(PathError::Changed, requested));
        return core::fail(make_error(PathError::Io, requested, system_text(error)).with_cause(opened.error()));
    }
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) {
        // Kept at once, since building the message may itself change errno.
        const int error = errno;
        return core::fail(make_error(PathError::Io, requested, system_text(error)).with_cause(core::os_error(error)));
    }
    // Entries under /proc can present themselves as regular files, so the type alone would let
    // them through.
    if (!S_ISREG(info.st_mode) || on_kernel_file_system(opened->get()))
        return core::fail(make_error(PathError::NotAFile, requested));
    // The file that was opened, wherever it now lies, must itself be allowed.
    const fs::path at = opened_path(opened->get());
    if (at.empty()) return core::fail(make_error(PathError::Changed, requested));
    // With `real` /data/a.txt, a file that now lies at /srv/a.txt gives Changed unless /srv is
    // allowed too. OutsideRoots is left for a file that is where it was expected but not
    // permitted. A scope without `allows` skips this test.
    if (scope.allows && !scope.allows(at))
        return core::fail(make_error(at == real ? PathError::OutsideRoots : PathError::Changed, requested));
    // A hard link gives the program's data a second name outside its folder.
    if (info.st_nlink > 1 && is_protected_inode(scope, info.st_dev, info.st_ino))
        return core::fail(make_error(PathError::ProgramData, requested));
    // Reads must not block later on a file opened without blocking.
    const int flags = ::fcntl(opened->get(), F_GETFL);
    if (flags >= 0) ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK);
    // The size is the one fstat gave above; a file still being written may have another length
    // when it is read.
    return OpenedFile{std::move(*opened), at, static_cast<std::uint64_t>(info.st_size)};
}

PathPolicy::PathPolicy(PathRoots roots) : roots_(std::move(roots)) {}

// The output folders lie inside the protected product folder and are usable only because `judge`
// looks at them first. `configured_folders` is kept as a function and asked at each judgement, so
// a changed setting counts without building a new policy. An empty product_dir adds neither kind
// of folder.
std::shared_ptr<PathPolicy> PathPolicy::for_product(const fs::path& product_dir, const fs::path& home,
                                                    std::function<std::vector<fs::path>()> configured_folders,
                                                    std::vector<fs::path> extra_protected) {
    PathRoots roots;
    roots.configured_folders = std::move(configured_folders);
    roots.home = home;
    roots.protected_folders = std::move(extra_protected);
    if (!product_dir.empty()) {
        roots.protected_folders.push_back(product_dir);
        roots.output_folders = {product_dir / "generated_images", product_dir / "generated_videos",
                               product_dir / "chat_paste_cache"};
    }
    return std::make_shared<PathPolicy>(std::move(roots));
}

// Stores the real path, so pointing a chosen link elsewhere later does not carry the permission
// along. A path that cannot be resolved is ignored, and a repeated choice is kept once.
void PathPolicy::allow_chosen(const fs::path& path) {
    if (auto real = real_path(path)) {
        std::lock_guard lock(chosen_lock_);
        if (std::find(chosen_.begin(), chosen_.end(), *real) == chosen_.end()) chosen_.push_back(std::move(*real));
    }
}

// Expands only "~" and "~/...". Something like "~other/x" stays as written and, being relative, is
// later refused as not absolute.
fs::path PathPolicy::expand_tilde(std::string_view path) const {
    if (roots_.home.empty()) return fs::path(path);
    if (path == "~") return roots_.home;
    // Skipping both characters matters: "/a.txt" would be an absolute right-hand side and replace
    // the home folder instead of extending it.
    if (path.starts_with("~/")) return roots_.home / fs::path(path.substr(2));
    return fs::path(path);
}

// The order decides. With product folder /data/app and configured folder /data,
// /data/app/generated_images/x.png is Allowed, /data/app/x.db is Protected although /data holds
// it, /data/x.txt is Allowed and /srv/x is Outside. Each folder is resolved anew, so one given
// through a link still matches real paths.
PathPolicy::Verdict PathPolicy::judge(const fs::path& real) const {
    for (const auto& folder : roots_.output_folders)
        if (auto r = real_path(folder); r && is_inside(*r, real)) return Verdict::Allowed;
    for (const auto& folder : roots_.protected_folders)
        if (auto r = real_path(folder); r && is_inside(*r, real)) return Verdict::Protected;
    std::vector<fs::path> roots;
    if (roots_.configured_folders) roots = roots_.configured_folders();
    {
        // Held only while copying the list; the configured-folders callback and the disk access of
        // real_path run outside the lock.
        std::lock_guard lock(chosen_lock_);
        roots.insert(roots.end(), chosen_.begin(), chosen_.end());
    }
    for (const auto& root : roots) {
        // A relative root would depend on the process's working directory, so it grants nothing.
        if (root.empty() || !root.is_absolute()) continue;
        if (auto r = real_path(root); r && is_inside(*r, real)) return Verdict::Allowed;
    }
    return Verdict::Outside;
}

// A plain yes or no for an absolute path: "~" is not expanded here, and a path that cannot be
// resolved is simply not allowed.
bool PathPolicy::allows(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    const auto real = real_path(path);
    return real && judge(*real) == Verdict::Allowed;
}

// `requested` is passed beside the expanded path so that messages show what the user typed.
core::Result<fs::path> PathPolicy::resolve_expanded(const fs::path& path, std::string_view requested) const {
    if (path.empty()) return core::fail(make_error(PathError::Empty, requested));
    if (!path.is_absolute()) return core::fail(make_error(PathError::NotAbsolute, requested));
    const auto real = real_path(path);
    // A path that cannot be resolved cannot be placed in any folder, so it is reported as outside.
    if (!real) return core::fail(make_error(PathError::OutsideRoots, requested));
    switch (judge(*real)) {
        case Verdict::Allowed: return *real;
        case Verdict::Protected: return core::fail(make_error(PathError::ProgramData, requested));
        case Verdict::Outside: break;
    }
    return core::fail(make_error(PathError::OutsideRoots, requested));
}

core::Result<fs::path> PathPolicy::resolve(std::string_view requested) const {
    return resolve_expanded(expand_tilde(requested), requested);
}

// `allows` captures this policy, so the scope must not outlive it. The output folders are passed
// as exempt because they lie below a protected folder and the hard-link check would otherwise
// cover them.
ReadScope PathPolicy::read_scope() const {
    ReadScope scope;
    scope.allows = [this](const fs::path& real) { return judge(real) == Verdict::Allowed; };
    scope.protected_folders = roots_.protected_folders;
    scope.exempt_folders = roots_.output_folders;
    return scope;
}

// A link in the request is replaced by its target in `resolve`; one that appears on the path after
// that makes open_checked answer Changed.
core::Result<OpenedFile> PathPolicy::open_for_reading(std::string_view requested) const {
    const fs::path real = TRY(resolve(requested));
    return open_checked(real, read_scope(), requested);
}

core::Result<fs::path> PathPolicy::resolve_folder(std::string_view requested) const {
    const fs::path real = TRY(resolve(requested));
    std::error_code ec;
    const auto status = fs::status(real, ec);
    // `resolve` also accepts paths whose last parts do not exist, so a missing folder is noticed
    // only here.
    if (ec || !fs::exists(status)) return core::fail(make_error(PathError::NotFound, requested));
    if (!fs::is_directory(status)) return core::fail(make_error(PathError::NotAFolder, requested));
    return real;
}

// Replaces the file in one step: until the rename, the old content stays in place, and a failed
// write removes the temporary file. Folders made for `create_parents` remain even if the write
// then fails.
core::Result<fs::path> PathPolicy::write_atomic(std::string_view requested, std::string_view bytes,
                                                bool create_parents) const {
    const fs::path real = TRY(resolve(requested));
    if (!real.has_filename() || real == real.root_path()) return core::fail(make_error(PathError::NotAFile, requested));
    const fs::path folder = real.parent_path();
    const std::string name = real.filename().string();

    auto dir = open_folder_without_links(folder, create_parents);
    if (!dir) {
        const int error = core::os_error_number(dir.error());
        // Names the missing folder rather than the requested file, since the file itself need not
        // exist.
        if (error == ENOENT) return core::fail(make_error(PathError::NotFound, folder.string()));
        if (error == ELOOP || error == ENOTDIR) return core::fail(make_error(PathError::Changed, requested));
        return core::fail(make_error(PathError::Io, requested, system_text(error)));
    }
    // The folder that was opened must still be the allowed one.
    const fs::path at = opened_path(dir->get());
    // An unchanged folder was already judged by `resolve`. One that was moved while being opened
    // is judged at its new place, together with the file name.
    if (at.empty() || (at != folder && judge(at / name) != Verdict::Allowed))
        return core::fail(make_error(PathError::Changed, requested));

    mode_t mode = 0666;
    // Zeroed so that, when no file exists yet, the S_ISREG test before fchmod is false and the
    // umask applies to the new file.
    struct stat existing {};
    if (::fstatat(dir->get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // Renaming over a folder would fail anyway; asking now gives a clear error before anything
        // is written.
        if (S_ISDIR(existing.st_mode)) return core::fail(make_error(PathError::NotAFile, requested));
        if (S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
    }

    // The temporary sibling is created inside the opened folder, so a folder swapped after the check gets
    // neither the temporary file nor the rename.
    const std::string temporary = core::temporary_sibling(real).filename().string();
    core::UniqueFd file(::openat(dir->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 mode));
    if (!file.valid()) return core::fail(make_error(PathError::Io, requested, system_text(errno)));
    if (S_ISREG(existing.st_mode)) ::fchmod(file.get(), mode);  // the umask must not narrow an existing file
    core::Result<void> outcome = core::write_all(file.get(), bytes);
    // The data must reach the disk before the rename does, or a crash could leave the final name
    // on incomplete content.
    if (outcome && ::fsync(file.get()) != 0) outcome = core::fail(core::os_error(errno));
    // The file is closed whatever happened before, but a close error is reported only if nothing
    // failed earlier.
    if (const int closed = file.close(); outcome && closed != 0) outcome = core::fail(core::os_error(closed));
    // Both names are in the same opened folder, so the rename is atomic and a reader finds either
    // the old file or the complete new one.
    if (outcome && ::renameat(dir->get(), temporary.c_str(), dir->get(), name.c_str()) != 0)
        outcome = core::fail(core::os_error(errno));
    if (!outcome) {
        ::unlinkat(dir->get(), temporary.c_str(), 0);
        return core::fail(make_error(PathError::Io, requested, outcome.error().message()));
    }
    // `dir` was opened with O_PATH, which fsync does not accept, so the folder is opened again for
    // reading. Syncing it makes the rename itself last through a crash; a failure here is not
    // reported, as the new file is already in place.
    core::UniqueFd sync(::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sync.valid()) ::fsync(sync.get());
    return real;
}

}  // namespace lumora::paths
