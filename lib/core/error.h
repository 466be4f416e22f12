// core::Error and core::Result: how every fallible call in Lumora reports failure.
//
// `message` is the text the user or the front end sees, worded exactly as the feature defines it; `cause` keeps
// the chain of lower-level errors for the log. Each module has an `enum class` of its error codes; an Error made
// from such a code can later be matched with `is(code)`, whatever module it came from.
// Errors are plain values: copy them freely between threads.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace core {

namespace detail {
// One address per error enum type identifies the module an error code belongs to.
template <class E>
inline constexpr char error_domain_tag = 0;
}  // namespace detail

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    template <class E>
        requires std::is_enum_v<E>
    Error(E code, std::string message)
        : domain_(&detail::error_domain_tag<E>), code_(static_cast<int>(code)), message_(std::move(message)) {}

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // True when this error was made from `code` (same enum type and value).
    template <class E>
        requires std::is_enum_v<E>
    bool is(E code) const {
        return domain_ == &detail::error_domain_tag<E> && code_ == static_cast<int>(code);
    }

    // The code as the module's enum, for a switch; only meaningful after `has_domain<E>()`.
    template <class E>
    bool has_domain() const { return domain_ == &detail::error_domain_tag<E>; }
    template <class E>
    E code() const { return static_cast<E>(code_); }

    Error& with_cause(Error cause) & {
        cause_ = std::make_shared<const Error>(std::move(cause));
        return *this;
    }
    Error&& with_cause(Error cause) && { return std::move(with_cause(std::move(cause))); }

    // "outer: inner: innermost", for log lines; a cause whose text the chain already ends with (a message that
    // quotes its cause) is not repeated.
    std::string chain() const;

private:
    const void* domain_ = nullptr;
    int code_ = 0;
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
template <class E>
    requires std::is_enum_v<E>
std::unexpected<Error> fail(E code, std::string message) {
    return std::unexpected<Error>(Error(code, std::move(message)));
}

namespace detail {
template <class T, class E>
T unwrap(std::expected<T, E>&& r) { return std::move(*r); }
template <class E>
void unwrap(std::expected<void, E>&&) {}
}  // namespace detail

}  // namespace core

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing function, otherwise yields the
// value (nothing for Result<void>). g++ 12's std::expected has no and_then, hence the statement expression.
#define TRY(...)                                                                      \
    ({                                                                                \
        auto lumora_try_result_ = (__VA_ARGS__);                                      \
        if (!lumora_try_result_.has_value())                                          \
            return std::unexpected(std::move(lumora_try_result_.error()));            \
        ::core::detail::unwrap(std::move(lumora_try_result_));                        \
    })
