// The full walk of an indexed folder with Git-style ignore rules: `.gitignore` files inside Git working trees
// (the tree's own and those of its parent folders up to the tree's root), `.ignore` files (also of the parent
// folders), the repository's `info/exclude` and the user's global excludes file (`core.excludesFile` of the Git
// configuration, else `$XDG_CONFIG_HOME/git/ignore` or `~/.config/git/ignore`). Patterns follow gitignore: `!` re-includes, a trailing `/` matches folders only,
// a `/` inside anchors to the file's folder, `*` stops at `/` while `**` crosses it; the last matching rule wins,
// with deeper files overriding shallower ones and `.ignore` overriding `.gitignore`. Hidden entries (names
// starting with ".") are skipped unless asked for; `.git` folders are never entered; symbolic links are not
// followed; unreadable folders are passed over. Exclusion globs given by the caller drop whatever they match.
//
// The same decision for one path, as the watcher's changes and the stored rows need it, is `FolderRules`: the
// walk goes through it too, so a path the walk would leave out is left out wherever it comes from.
//
// Thread-safety: a walk keeps all its state on the caller's stack; a FolderRules belongs to one thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct stat;

namespace lumora::sync {

struct WalkOptions {
    bool include_hidden = false;
    // Globs relative to the walked folder whose matches are left out (files and folders).
    std::vector<std::string> excluded_patterns;
};


// Called for every entry the walk yields, folders included, with its status (lstat; the walk yields no link).
// Returning false ends the walk.
using WalkVisitor = std::function<bool(const std::filesystem::path& path, const struct stat& status)>;

// What of one indexed folder belongs to the index by its place and name: the ignore files, `.git` folders, hidden
// entries, temporary files (`is_temporary_name`) and the exclusion globs above. The ignore files are read once per folder met (the global and the parent
// folders' ones when built).
class FolderRules {
public:
    FolderRules(std::filesystem::path root, WalkOptions options);
    ~FolderRules();
    FolderRules(FolderRules&&) noexcept;

    const std::filesystem::path& root() const { return root_; }
    // True when the entry at `path` stays out: it or a folder between it and the root is a `.git` folder, hidden
    // (unless asked for), ignored by an ignore file or matched by an exclusion glob, or it is a temporary file. A path outside the root
    // stays out; the root itself does not.
    bool excludes(const std::filesystem::path& path, bool is_dir) const;

    // Walks the root depth-first under these rules; returns false when the visitor ended it.
    bool walk(const WalkVisitor& visit) const;

    struct Scope;  // the rule sets in force inside one folder

private:
    bool walk_folder(const std::filesystem::path& dir, const Scope& scope, const WalkVisitor& visit) const;
    std::shared_ptr<const Scope> scope_of(const std::filesystem::path& dir) const;
    bool excludes_entry(const Scope& scope, const std::filesystem::path& path, bool is_dir) const;
    std::shared_ptr<const Scope> child_scope(const Scope& parent, const std::filesystem::path& dir) const;

    std::filesystem::path root_;
    WalkOptions options_;
    std::shared_ptr<const Scope> overrides_;
    std::shared_ptr<const Scope> root_scope_;
    mutable std::unordered_map<std::string, std::shared_ptr<const Scope>> scopes_;
};

// Temporary and system files by their name (case ignored): Office lock files ("~$x.docx"), LibreOffice locks
// (".~lock.x#"), editor backups and swap files ("x~", ".swp", ".swo", ".swn"), half downloads (".part",
// ".crdownload", ".download"), ".tmp", ".temp", ".DS_Store", ".localized", "Thumbs.db" and "desktop.ini". Such a
// file never belongs to the index: the walk, the watcher and the stale check leave it out alike.
bool is_temporary_name(std::string_view name);

// Walks `root` depth-first; returns false when the visitor ended it.
bool walk_folder_tree(const std::filesystem::path& root, const WalkOptions& options, const WalkVisitor& visit);

}  // namespace lumora::sync
