// The values that cross the statement boundary: `Param` is a value bound to a "?" placeholder (it borrows texts
// and blobs, which must outlive the call that binds them), `Value` is an owned column value read from a row.
// Thread-safety: plain values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumora::store {

using Blob = std::vector<std::uint8_t>;

// An owned column value: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// A bytes view bound as a BLOB.
struct BlobView {
    const void* data = nullptr;
    std::size_t size = 0;
};

class Param {
public:
    enum class Kind { Null, Integer, Real, Text, Blob };

    Param() = default;
    Param(std::nullptr_t) {}
    Param(std::nullopt_t) {}
    Param(int v) : kind_(Kind::Integer), integer_(v) {}
    Param(long v) : kind_(Kind::Integer), integer_(v) {}
    Param(long long v) : kind_(Kind::Integer), integer_(v) {}
    Param(unsigned v) : kind_(Kind::Integer), integer_(v) {}
    template <class B>
        requires std::same_as<B, bool>
    Param(B v) : kind_(Kind::Integer), integer_(v ? 1 : 0) {}
    Param(double v) : kind_(Kind::Real), real_(v) {}
    Param(float v) : kind_(Kind::Real), real_(v) {}
    Param(std::string_view v) : kind_(Kind::Text), data_(v.data()), size_(v.size()) {}
    Param(const std::string& v) : Param(std::string_view(v)) {}
    Param(const char* v) : Param(std::string_view(v)) {}
    Param(BlobView v) : kind_(Kind::Blob), data_(v.data), size_(v.size) {}
    Param(const Blob& v) : kind_(Kind::Blob), data_(v.data()), size_(v.size()) {}
    template <class T>
    Param(const std::optional<T>& v) : Param(v ? Param(*v) : Param()) {}

    Kind kind() const { return kind_; }
    std::int64_t integer() const { return integer_; }
    double real() const { return real_; }
    std::string_view text() const { return {static_cast<const char*>(data_), size_}; }
    BlobView blob() const { return {data_, size_}; }

private:
    Kind kind_ = Kind::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace lumora::store
