// RrfStage: reciprocal-rank fusion of the keyword and vector candidate lists into the hit list. A hit's key is its
// content item (source type prefix and content id), so several chunks of one item fuse into one hit that carries
// the first chunk met (keyword list first). Each appearance at position r adds 1 / (r + k + 1); the sum is divided
// by 2 / (k + 1) and capped at 1.0; the best `limit` hits are kept. An item found in both lists is Both; one found
// in a single list keeps that list's kind even when several of its chunks were found there. Equal scores keep the
// order of first appearance, so the same candidates always give the same list.
// Thread-safety: the stage is immutable; `execute` uses only the context it is given.
#pragma once

#include "search/search_types.h"

namespace lumora::search {

class RrfStage final : public SearchStage {
public:
    RrfStage(std::size_t limit = 50, float k = 60.0F) : limit_(limit), k_(k) {}
    std::string_view name() const override { return "RRF"; }
    core::Result<void> execute(SearchContext& context) override;

private:
    std::size_t limit_;
    float k_;
};

// The short key text of a source type ("file", "cal", "email", "teams_msg", "teams_chat", "note", "drive").
std::string_view key_prefix(store::SourceType type);

}  // namespace lumora::search
