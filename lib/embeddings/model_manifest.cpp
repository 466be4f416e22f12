/*
 * Turns the manifest's JSON text into a checked `ModelManifest`, or an error at the first problem
 * met. The repository and revision are checked first, then each file entry is put in the slot of
 * its name in `embedding_model_file_names`. Filling slots exposes duplicates and gaps, and reading
 * them back in order makes the entry order in the JSON irrelevant.
 */
#include "embeddings/model_manifest.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/json_fwd.h"
#include "embeddings/model_files.h"

namespace lumora::embeddings {

namespace {

// The length is compared first, so a shortened digest or commit id fails however valid its digits
// are.
bool all_hex(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because `std::tolower` is undefined for negative values
    // other than EOF.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "owner/name": the repository goes into the file addresses, so only plain path characters are taken.
bool plain_repository(std::string_view repository) {
    const auto slash = repository.find('/');
    // Exactly one slash is accepted: `name` and `a/b/c` both fail here, while `/name` fails below
    // on its empty owner.
    if (slash == std::string_view::npos || repository.find('/', slash + 1) != std::string_view::npos) return false;
    auto plain = [](std::string_view part) {
        return !part.empty() && part != "." && part != ".." && std::all_of(part.begin(), part.end(), [](unsigned char c) {
            return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
        });
    };
    return plain(repository.substr(0, slash)) && plain(repository.substr(slash + 1));
}

core::Error manifest_error(std::string detail) { return core::Error("Invalid model manifest: " + std::move(detail)); }

}  // namespace

core::Result<ModelManifest> parse_model_manifest(std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return core::fail(manifest_error("empty manifest"));
    // With exceptions off, a syntax error gives a discarded value, which the next line turns into
    // an ordinary error.
    const core::Json doc = core::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return core::fail(manifest_error("not a JSON object"));

    ModelManifest manifest;
    const auto repository = doc.find("repository");
    // The order of these tests matters: `get<std::string>()` throws on another JSON type, so the
    // type is tested before the value is read.
    if (repository == doc.end() || !repository->is_string() || !plain_repository(repository->get<std::string>())) {
        return core::fail(manifest_error("repository is not \"owner/name\""));
    }
    manifest.repository = repository->get<std::string>();
    const auto revision = doc.find("revision");
    if (revision == doc.end() || !revision->is_string() || !all_hex(revision->get<std::string>(), 40)) {
        return core::fail(manifest_error("revision is not a commit id"));
    }
    manifest.revision = lower(revision->get<std::string>());

    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array()) return core::fail(manifest_error("no file list"));
    std::vector<std::optional<ModelFileSpec>> by_position(embedding_model_file_names.size());
    for (const auto& entry : *files) {
        if (!entry.is_object()) return core::fail(manifest_error("a file entry is not an object"));
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) return core::fail(manifest_error("a file has no name"));
        const auto spelled = name->get<std::string>();
        const auto known = std::find(embedding_model_file_names.begin(), embedding_model_file_names.end(), spelled);
        if (known == embedding_model_file_names.end()) {
            return core::fail(manifest_error(fmt::format("\"{}\" is not one of the model's files", spelled)));
        }
        // The slot is the name's index in the known list: `tokenizer.json` goes to slot 3 wherever
        // it stands in the manifest.
        auto& slot = by_position[static_cast<std::size_t>(known - embedding_model_file_names.begin())];
        if (slot) return core::fail(manifest_error(fmt::format("\"{}\" is listed twice", spelled)));
        const auto size = entry.find("size");
        // The parser stores only non-negative integers as unsigned, so -1, 655.0 and "655" are all
        // refused, as is 0.
        if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
            return core::fail(manifest_error(fmt::format("\"{}\" has no size", spelled)));
        }
        const auto digest = entry.find("sha256");
        if (digest == entry.end() || !digest->is_string() || !all_hex(digest->get<std::string>(), 64)) {
            return core::fail(manifest_error(fmt::format("\"{}\" has no SHA-256", spelled)));
        }
        slot = ModelFileSpec{spelled, size->get<std::uint64_t>(), lower(digest->get<std::string>())};
    }
    // Unknown names and duplicates were refused above, so an empty slot here can only mean a file
    // the manifest left out.
    for (std::size_t i = 0; i < by_position.size(); ++i) {
        if (!by_position[i]) {
            return core::fail(manifest_error(fmt::format("\"{}\" is missing", embedding_model_file_names[i])));
        }
        manifest.files.push_back(std::move(*by_position[i]));
    }
    return manifest;
}

}  // namespace lumora::embeddings
