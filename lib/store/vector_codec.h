// The two stored forms of an embedding vector: the BLOB of `unified_embeddings.vector` (each value a 32-bit IEEE
// float in little-endian byte order, one after the other) and the JSON array text that sqlite-vec also reads.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/sql_value.h"

namespace lumora::store {

// Values per embedding vector of the retrieval tables.
inline constexpr std::size_t embedding_dimension = 384;
inline constexpr std::size_t embedding_blob_size = embedding_dimension * 4;

Blob vector_to_blob(std::span<const float> vector);
// The floats of a blob, or nothing when its length is not a multiple of 4.
std::optional<std::vector<float>> vector_from_blob(std::span<const std::uint8_t> blob);
// "[v1,v2,…]" with each value in its shortest form that reads back as the same float; a value that is not finite
// is written as null, which JSON readers (sqlite-vec among them) do not take for a number.
std::string vector_to_json(std::span<const float> vector);

}  // namespace lumora::store
