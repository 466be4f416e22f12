// AssetSet: the front end's files, compiled into the program as Brotli streams and found by their URL key
// ("/index.html", "/assets/index-1a2b3c4d.js"). Keys are exact: case and every byte count.
//
// The table is sorted by key (byte order) when it is generated, so a lookup is a binary search; each `get`
// decompresses into a fresh buffer that belongs to the caller, and the set keeps no decompressed copies.
//
// Thread-safety: immutable; every call may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumora::host {

// One file of the set: its key and where its compressed stream lies in the blob.
struct AssetEntry {
    const char* key;
    std::uint64_t offset;
    std::uint64_t length;
};

class AssetSet {
public:
    // `entries` sorted by key; `blob` holds the streams they point into. Both must outlive the set.
    AssetSet(std::span<const AssetEntry> entries, const unsigned char* blob) : entries_(entries), blob_(blob) {}

    // The file's bytes. Nothing when the key is not in the set or its stream is damaged.
    std::optional<std::string> get(std::string_view key) const;
    // The file's Brotli stream as it is stored, for a client that decompresses it itself. Nothing when the key
    // is not in the set.
    std::optional<std::string_view> stored(std::string_view key) const;

    std::size_t size() const { return entries_.size(); }
    std::span<const AssetEntry> entries() const { return entries_; }

private:
    const AssetEntry* find(std::string_view key) const;

    std::span<const AssetEntry> entries_;
    const unsigned char* blob_;
};

// Decompresses one Brotli stream. Nothing when it is damaged or ends early.
std::optional<std::string> brotli_decompress(std::string_view stream);

}  // namespace lumora::host
