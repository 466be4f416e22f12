/*
 * Walks a folder tree and reports the entries that no hidden-file, temporary-name, ignore-file or
 * configured rule leaves out. The constructor gathers the rules that apply at the root, from the
 * user's global Git excludes down through the parent folders, and each sub-folder's scope is a
 * copy of its parent's with its own ignore files added. Both the recursive walk and the
 * single-path question `excludes` judge an entry by the scope of the folder that contains it,
 * through `excludes_entry`. Rules are read from disk when a scope is built, and a cached scope is
 * not read again.
 */
#include "sync/folder_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <system_error>

namespace lumora::sync {

namespace {

namespace fs = std::filesystem;

struct Pattern {
    std::string glob;
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the path below `base`, not the name alone
};

// Patterns stay in file order, and `base` is the folder they are relative to; order matters
// because the last match decides.
struct RuleSet {
    fs::path base;
    std::vector<Pattern> patterns;
};

// Reads one line of an ignore file, with nothing returned for blanks and comments. "!build/"
// becomes the glob "build" with `negate` and `dir_only` set; "/out" becomes "out", anchored;
// "*.log" stays a name pattern for any depth.
std::optional<Pattern> parse_pattern(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Trailing blanks are not part of the pattern unless escaped.
    while (!line.empty() && line.back() == ' ' && !(line.size() > 1 && line[line.size() - 2] == '\\')) line.pop_back();
    if (line.empty() || line.front() == '#') return std::nullopt;
    Pattern pattern;
    if (line.front() == '!') {
        pattern.negate = true;
        line.erase(0, 1);
    } else if (line.front() == '\\' && line.size() > 1 && (line[1] == '#' || line[1] == '!')) {
        // The backslash only protects a leading '#' or '!', so "\#a" means a file called "#a".
        line.erase(0, 1);
    }
    // The trailing slash goes before the search for other slashes below, so "build/" is not
    // anchored and matches a folder of that name at any depth.
    if (!line.empty() && line.back() == '/') {
        pattern.dir_only = true;
        line.pop_back();
    }
    if (line.empty()) return std::nullopt;
    if (line.rfind("**/", 0) == 0 && line.find('/', 3) == std::string::npos) {
        line.erase(0, 3);  // "**/name" is "name" at any depth
    } else if (line.find('/') != std::string::npos) {
        pattern.anchored = true;
        if (line.front() == '/') line.erase(0, 1);
    }
    pattern.glob = std::move(line);
    return pattern;
}

std::vector<Pattern> read_patterns(const fs::path& file) {
    std::vector<Pattern> patterns;
    std::ifstream in(file);
    std::string line;
    std::size_t read = 0;
    // An ignore file is outside input: bound what one may cost.
    while (read < (1u << 20) && std::getline(in, line)) {
        // The limit is tested before each line, so the line that crosses 1 MiB is still taken and
        // the rest of the file is dropped. A file that cannot be opened gives no patterns.
        read += line.size() + 1;
        if (auto pattern = parse_pattern(line)) patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

bool glob_matches(const Pattern& pattern, const char* text) {
    if (pattern.glob.find("**") != std::string::npos) {
        std::string crossing;  // "**" crosses folders: with plain fnmatch every "*" may
        for (std::size_t i = 0; i < pattern.glob.size(); ++i) {
            if (pattern.glob.compare(i, 3, "**/") == 0) {
                crossing += '*';
                i += 2;
                // "a/**/b" also matches "a/b"
                if (fnmatch((pattern.glob.substr(0, i - 2) + pattern.glob.substr(i + 1)).c_str(), text,
                            FNM_PATHNAME) == 0) {
                    return true;
                }
            } else {
                crossing += pattern.glob[i];
            }
        }
        return fnmatch(crossing.c_str(), text, 0) == 0;
    }
    return fnmatch(pattern.glob.c_str(), text, FNM_PATHNAME) == 0;
}

// The decision of one rule set for a path: ignored, re-included, or no opinion.
std::optional<bool> decide(const RuleSet& rules, const fs::path& path, bool is_dir) {
    // The paths met here are built from the rule set's base, so the path below it is a plain tail of the text.
    const std::string& text = path.native();
    const std::string& base = rules.base.native();
    const bool base_ends_in_separator = !base.empty() && base.back() == '/';
    // The character after the base must be a separator, so rules of "/a/b" give no opinion on
    // "/a/bc". A base of "/" already ends in one, hence the separate flag.
    if (text.size() <= base.size() || text.compare(0, base.size(), base) != 0 ||
        (!base_ends_in_separator && text[base.size()] != '/')) {
        return std::nullopt;
    }
    // Both are tails of the text, so they end where it does: asked of every entry a walk meets, without copies.
    const char* rel = text.c_str() + base.size() + (base_ends_in_separator ? 0 : 1);
    const auto slash = text.rfind('/');
    const char* name = slash == std::string::npos ? text.c_str() : text.c_str() + slash + 1;
    std::optional<bool> outcome;
    for (const auto& pattern : rules.patterns) {
        if (pattern.dir_only && !is_dir) continue;
        // No early exit: a later match overrides an earlier one. With "*.log" then "!keep.log",
        // "keep.log" ends as false (re-included), while "x.log" ends as true.
        if (glob_matches(pattern, pattern.anchored ? rel : name)) outcome = !pattern.negate;
    }
    return outcome;
}

bool is_ignored(const std::vector<RuleSet>& rules, const fs::path& path, bool is_dir) {
    bool ignored = false;
    for (const auto& set : rules) {
        // Sets run from the outer to the inner, and only one with an opinion changes the result,
        // so a deeper folder can undo what a higher one ignored.
        if (auto decision = decide(set, path, is_dir)) ignored = *decision;
    }
    return ignored;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// `core.excludesFile` of one Git configuration file: the last setting wins, as Git reads it. Values may be quoted;
// a leading "~/" is the home folder. Includes and conditional sections are not followed.
std::optional<std::string> configured_excludes_file(const fs::path& config) {
    std::ifstream in(config);
    if (!in) return std::nullopt;
    std::optional<std::string> found;
    bool in_core = false;
    std::string line;
    while (std::getline(in, line)) {
        auto text = trim(line);
        if (text.empty() || text.front() == '#' || text.front() == ';') continue;
        if (text.front() == '[') {
            const auto end = text.find(']');
            // The whole bracket text must be "core" in any letter case; a header with a
            // sub-section, such as [core "x"], switches reading off until the next header.
            in_core = end != std::string::npos && lower(trim(std::string_view(text).substr(1, end - 1))) == "core";
            continue;
        }
        if (!in_core) continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos || lower(trim(std::string_view(text).substr(0, equals))) != "excludesfile") continue;
        auto value = trim(std::string_view(text).substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        found = value;
    }
    return found;
}

// The user's global excludes file as Git finds it: `core.excludesFile` of ~/.gitconfig, else of the XDG Git
// configuration, else `$XDG_CONFIG_HOME/git/ignore` (`~/.config/git/ignore`).
std::optional<fs::path> global_excludes_file() {
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::optional<fs::path> xdg_git;
    if (xdg && *xdg) {
        xdg_git = fs::path(xdg) / "git";
    } else if (home && *home) {
        xdg_git = fs::path(home) / ".config" / "git";
    }
    std::optional<std::string> configured;
    if (home && *home) configured = configured_excludes_file(fs::path(home) / ".gitconfig");
    // The second configuration is consulted only when the first has no such setting at all.
    if (!configured && xdg_git) configured = configured_excludes_file(*xdg_git / "config");
    if (configured && !configured->empty()) {
        if (configured->starts_with("~/")) {
            if (!home || !*home) return std::nullopt;
            return fs::path(home) / configured->substr(2);
        }
        return fs::path(*configured);
    }
    if (xdg_git) return *xdg_git / "ignore";
    return std::nullopt;
}

// Entries must be lower case: `is_temporary_name` folds only the name it is given. They are
// compared with the end of the name, so "notes.txt~" and "Report.TMP" both match.
constexpr std::string_view kTempEndings[] = {".tmp", ".temp", "~", ".swp", ".swo", ".swn", ".ds_store", ".localized",
                                             "thumbs.db", "desktop.ini", ".crdownload", ".download", ".part"};
constexpr std::string_view kTempBeginnings[] = {".~", "~$"};

void add_folder_rules(std::vector<RuleSet>& rules, const fs::path& folder, bool in_git_tree) {
    if (in_git_tree) {
        if (auto patterns = read_patterns(folder / ".gitignore"); !patterns.empty()) rules.push_back({folder, std::move(patterns)});
    }
    // Added after `.gitignore`, so where the two disagree about an entry of the same folder,
    // `.ignore` has the last word.
    if (auto patterns = read_patterns(folder / ".ignore"); !patterns.empty()) rules.push_back({folder, std::move(patterns)});
}

}  // namespace

bool is_temporary_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The lists are ASCII and lower case: folding ASCII letters is enough to ignore case, whatever the other bytes
    // are. Compared in place, since a walk asks this of every file.
    const auto same = [](std::string_view part, std::string_view listed) {
        // The form of std::equal with four iterators also compares lengths, so a shorter part
        // could never match by accident.
        return std::equal(part.begin(), part.end(), listed.begin(), listed.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
        });
    };
    for (const auto ending : kTempEndings) {
        if (name.size() >= ending.size() && same(name.substr(name.size() - ending.size()), ending)) return true;
    }
    for (const auto beginning : kTempBeginnings) {
        if (name.size() >= beginning.size() && same(name.substr(0, beginning.size()), beginning)) return true;
    }
    return false;
}

// All the rules in force for the entries of one folder, its own ignore files included, and whether
// that folder lies in a Git tree, which decides if `.gitignore` files are read from there down.
struct FolderRules::Scope {
    std::vector<RuleSet> rules;
    bool in_git_tree = false;
};

FolderRules::~FolderRules() = default;
FolderRules::FolderRules(FolderRules&&) noexcept = default;

FolderRules::FolderRules(fs::path root, WalkOptions options) : root_(std::move(root)), options_(std::move(options)) {
    // The walk yields paths below the root as given; only a trailing separator goes.
    if (!root_.has_filename() && root_.has_relative_path()) root_ = root_.parent_path();
    auto overrides = std::make_shared<Scope>();
    // Pushed even when no pattern is configured: `excludes_entry` takes the front of this list
    // without checking that there is one.
    overrides->rules.push_back({root_, {}});
    for (const auto& glob : options_.excluded_patterns) {
        if (auto pattern = parse_pattern(glob)) overrides->rules.front().patterns.push_back(std::move(*pattern));
    }
    overrides_ = std::move(overrides);

    Scope base;
    if (auto file = global_excludes_file()) {
        if (auto patterns = read_patterns(*file); !patterns.empty()) base.rules.push_back({fs::path("/"), std::move(patterns)});
    }
    // The ignore files of the parent folders: `.ignore` always, `.gitignore` up to the root of a Git tree.
    const auto absolute = root_.lexically_normal();
    std::vector<fs::path> parents;
    // Collected from the nearest outwards, with the file system root added last because the loop
    // stops before it: for "/a/b/c" the list is "/a/b", "/a", "/".
    for (auto p = absolute.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) parents.push_back(p);
    if (absolute.has_parent_path() && absolute.parent_path() != absolute) parents.push_back(absolute.root_path());
    std::optional<std::size_t> repo_root;  // index into `parents`
    // A root that is itself a repository needs no search above it: `.gitignore` files of the
    // parents do not apply, and `child_scope` notices the ".git" of the root.
    const bool root_in_git = path_exists(root_ / ".git");
    for (std::size_t i = 0; i < parents.size() && !root_in_git; ++i) {
        if (path_exists(parents[i] / ".git")) {
            repo_root = i;
            break;
        }
    }
    // Runs backwards so that the outermost rules come first and the nearest decide. If "/a" (index
    // 1) holds the repository, "/a" and "/a/b" have their `.gitignore` read and "/" (index 2) does
    // not.
    for (std::size_t i = parents.size(); i-- > 0;) {
        const bool in_git = repo_root && i <= *repo_root;
        if (in_git && i == *repo_root) {
            if (auto patterns = read_patterns(parents[i] / ".git" / "info" / "exclude"); !patterns.empty()) {
                base.rules.push_back({parents[i], std::move(patterns)});
            }
        }
        add_folder_rules(base.rules, parents[i], in_git);
    }
    base.in_git_tree = repo_root.has_value();
    // The root gets its scope as any sub-folder does. Storing it in `scopes_` is what ends the
    // recursion in `scope_of`.
    root_scope_ = child_scope(base, root_);
    scopes_.emplace(root_.native(), root_scope_);
}

std::shared_ptr<const FolderRules::Scope> FolderRules::child_scope(const Scope& parent, const fs::path& dir) const {
    // A full copy, so that rules found in one folder never reach its siblings. Once a scope is
    // inside a Git tree, a further ".git" below it changes nothing here.
    auto scope = std::make_shared<Scope>(parent);
    if (!scope->in_git_tree && path_exists(dir / ".git")) {
        scope->in_git_tree = true;
        if (auto patterns = read_patterns(dir / ".git" / "info" / "exclude"); !patterns.empty()) {
            scope->rules.insert(scope->rules.begin(), RuleSet{dir, std::move(patterns)});
        }
    }
    add_folder_rules(scope->rules, dir, scope->in_git_tree);
    return scope;
}

// Climbs to the nearest ancestor already stored, then builds and stores the scopes on the way back
// down. `dir` must be the root or lie below it, spelled from `root_` as `excludes` does, or the
// climb would not meet a stored key.
std::shared_ptr<const FolderRules::Scope> FolderRules::scope_of(const fs::path& dir) const {
    if (const auto found = scopes_.find(dir.native()); found != scopes_.end()) return found->second;
    auto scope = child_scope(*scope_of(dir.parent_path()), dir);
    scopes_.emplace(dir.native(), scope);
    return scope;
}

bool FolderRules::excludes_entry(const Scope& scope, const fs::path& path, bool is_dir) const {
    const std::string& text = path.native();
    const auto slash = text.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
    // Left out whether it is a folder or a file, and even when hidden entries are included.
    if (name == ".git") return true;
    if (!options_.include_hidden && !name.empty() && name.front() == '.') return true;
    // Only for files: a folder called "old.tmp" is still entered.
    if (!is_dir && is_temporary_name(name)) return true;
    if (is_ignored(scope.rules, path, is_dir)) return true;
    const auto& overrides = overrides_->rules.front();
    // The configured patterns can only take away: a "!" pattern among them undoes an earlier one
    // of the same list, but never brings back what an ignore file left out.
    return !overrides.patterns.empty() && decide(overrides, path, is_dir).value_or(false);
}

bool FolderRules::excludes(const fs::path& path, bool is_dir) const {
    const auto relative = path.lexically_normal().lexically_relative(root_.lexically_normal());
    // A path outside the root, or one that cannot be related to it, counts as excluded; the root
    // itself never does.
    if (relative.empty() || *relative.begin() == "..") return true;
    if (relative == ".") return false;
    fs::path dir = root_;
    std::shared_ptr<const Scope> scope = root_scope_;
    auto last = std::prev(relative.end());
    // Each folder on the way is judged first, as the walk would do. For "/r/a/b.txt" under "/r",
    // "/r/a" is tested as a folder with the root's scope, then "b.txt" with the scope of "/r/a".
    // If "/r/a" is excluded, no rule deeper down can bring the file back.
    for (auto it = relative.begin(); it != last; ++it) {
        const fs::path child = dir / *it;
        if (excludes_entry(*scope, child, true)) return true;
        scope = scope_of(child);
        dir = child;
    }
    return excludes_entry(*scope, dir / *last, is_dir);
}

bool FolderRules::walk_folder(const fs::path& dir, const Scope& scope, const WalkVisitor& visit) const {
    struct Entry {
        std::string name;
        struct stat status;
    };
    std::vector<Entry> entries;
    {
        // The folder is read in full and closed before any entry is visited, so a deep tree does
        // not keep one open handle per level.
        DIR* handle = ::opendir(dir.c_str());
        if (handle == nullptr) return true;  // an unreadable folder is passed over
        // Each entry's status relative to its open folder, as `find` reads it: one call, no path to resolve again.
        const int fd = ::dirfd(handle);
        while (const dirent* found = ::readdir(handle)) {
            const std::string_view name = found->d_name;
            if (name == "." || name == "..") continue;
            Entry entry{std::string(name), {}};
            // Links are described as themselves, not as their targets, which lets the loop below
            // skip them; following them could lead out of the tree or round in a circle. An entry
            // whose status cannot be read, such as one deleted meanwhile, is passed over.
            if (::fstatat(fd, found->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            entries.push_back(std::move(entry));
        }
        ::closedir(handle);
    }
    // The system lists entries in no fixed order; sorting by the bytes of the name makes the order
    // of visits repeatable for an unchanged tree.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        if (S_ISLNK(entry.status.st_mode)) continue;
        const bool is_dir = S_ISDIR(entry.status.st_mode);
        const fs::path path = dir / entry.name;
        if (excludes_entry(scope, path, is_dir)) continue;
        // Folders are reported too, before their contents. A visitor that returns false ends the
        // whole walk, not just this folder, as the false is handed up through every level.
        if (!visit(path, entry.status)) return false;
        // Each folder is met once in a walk: its scope is not kept.
        if (is_dir && !walk_folder(path, *child_scope(scope, path), visit)) return false;
    }
    return true;
}

bool FolderRules::walk(const WalkVisitor& visit) const {
    std::error_code ec;
    // A root that is missing or is no folder gives no visits and still returns true, just as an
    // empty one does; false means only that the visitor stopped the walk. This test follows a
    // link, so a root that is a link to a folder is walked.
    if (!fs::is_directory(root_, ec)) return true;
    return walk_folder(root_, *root_scope_, visit);
}

bool walk_folder_tree(const fs::path& root, const WalkOptions& options, const WalkVisitor& visit) {
    return FolderRules(root, options).walk(visit);
}

}  // namespace lumora::sync
