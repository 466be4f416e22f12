// The full walk of an indexed folder with Git-style ignore rules: `.gitignore` files inside Git working trees
// (the tree's own and those of its parent folders up to the tree's root), `.ignore` files (also of the parent
// folders), the repository's `info/exclude` and the user's global excludes file (`core.excludesFile` of the Git
// configuration, else `$XDG_CONFIG_HOME/git/ignore` or `~/.config/git/ignore`). Patterns follow gitignore: `!` re-includes, a trailing `/` matches folders only,
// a `/` inside anchors to the file's folder, `*` stops at `/` while `**` crosses it; the last matching rule wins,
// with deeper files overriding shallower ones and `.ignore` overriding `.gitignore`. Hidden entries (names
// starting with ".") are skipped unless asked for; `.git` folders are never entered; symbolic links are not
// followed; unreadable folders are passed over. Exclusion globs given by the caller drop whatever they match.
//
// Thread-safety: a walk keeps all its state on the caller's stack.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumora::sync {

struct WalkOptions {
    bool include_hidden = false;
    // Globs relative to the walked folder whose matches are left out (files and folders).
    std::vector<std::string> excluded_patterns;
};

// Called for every entry the walk yields, folders included; `is_file` is true for regular files only. Returning
// false ends the walk.
using WalkVisitor = std::function<bool(const std::filesystem::path& path, bool is_file)>;

// Walks `root` depth-first; returns false when the visitor ended it.
bool walk_folder_tree(const std::filesystem::path& root, const WalkOptions& options, const WalkVisitor& visit);

}  // namespace lumora::sync
