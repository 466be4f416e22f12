// Errors of the operating system as core::Error values, so callers can match on the errno behind a message.
//
// Thread-safety: pure functions.
#pragma once

#include "core/error.h"

namespace core {

// The errno of an operating-system failure, as an error domain: `error.is(OsError{EEXIST})`, or
// `os_error_number(error)`.
enum class OsError : int {};

// "No such file or directory (os error 2)", with the errno as its code.
Error os_error(int error_number);

// The errno behind `error`, or 0 when it is not an operating-system error.
int os_error_number(const Error& error);

}  // namespace core
