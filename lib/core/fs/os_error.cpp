/*
 * Converts errno values to errors and back; the number is kept as the code, so nobody has to parse
 * the message.
 */
#include "core/fs/os_error.h"

#include <system_error>

#include <fmt/format.h>

namespace core {

Error os_error(int error_number) {
    return Error(static_cast<OsError>(error_number),
                 fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number));
}

int os_error_number(const Error& error) {
    return error.has_domain<OsError>() ? static_cast<int>(error.code<OsError>()) : 0;
}

}  // namespace core
