// A SyncItem of any kind, built field by field, for the storage back-end tests.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.h"
#include "store/sync_item.h"

namespace store_test {

// The builder methods change the item and return a reference to it, so calls can be chained inside
// a list of items.
class FakeItem final : public lumora::store::SyncItem {
public:
    // With the default text, embedding_text() is empty, which stands for an item that has nothing
    // to embed. Every item has the same parent unless the common data is changed from inside this
    // class.
    FakeItem(std::string key, core::Json metadata, std::optional<std::string> text = std::nullopt,
             std::string title = "título")
        : metadata_(std::move(metadata)), text_(std::move(text)), title_(std::move(title)) {
        common_.key = std::move(key);
        common_.parent = "contenedor";
    }
    FakeItem& keyed(std::string key) {
        common_.key = std::move(key);
        return *this;
    }
    FakeItem& update() {
        common_.is_update = 1;
        return *this;
    }
    // Both arguments are seconds since the Unix epoch.
    FakeItem& times(std::int64_t created, std::int64_t modified) {
        common_.created_at = std::chrono::system_clock::time_point(std::chrono::seconds(created));
        common_.modified_at = std::chrono::system_clock::time_point(std::chrono::seconds(modified));
        return *this;
    }

    // No builder method here sets the type, so this is the value that the common data starts with.
    lumora::store::SourceType source_type() const override { return common_.source_type; }
    std::optional<std::string> embedding_text() const override { return text_; }
    const lumora::store::SyncItemCommon& common() const override { return common_; }
    core::Json metadata_json() const override { return metadata_; }
    std::string_view title() const override { return title_; }
    // Built from the current key on each call, so keyed("a") also changes the reference to
    // "fake:a".
    std::string source_ref() const override { return "fake:" + common_.key; }

private:
    lumora::store::SyncItemCommon common_;
    core::Json metadata_;
    std::optional<std::string> text_;
    std::string title_;
};

// Moves each item to the heap in the order given. The list is taken by value, so the caller's own
// items stay intact.
inline std::vector<std::unique_ptr<lumora::store::SyncItem>> items_of(std::vector<FakeItem> list) {
    std::vector<std::unique_ptr<lumora::store::SyncItem>> items;
    for (auto& item : list) {
        items.push_back(std::make_unique<FakeItem>(std::move(item)));
    }
    return items;
}

}  // namespace store_test
