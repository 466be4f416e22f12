// What a Microsoft service said when it refused a sign-in step, kept apart from the request details, so the user
// is shown the service's own words and the log gets everything else (status, body, address).
//
// The message travels as the cause (SignInError::ServiceMessage) of the error the step fails with.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora::auth {

// `error_description` of an OAuth error answer, or `error.message` of a Graph error answer: its first line, without
// control characters, cut to a few hundred bytes. Empty when the body holds neither.
std::string service_message(std::string_view body);

// What an error text may say of a refused request's `body`: the OAuth answer's `error` code, a Graph answer's
// `error.message` (else `error.code`), or a short plain-text body on one line; "Unknown error" for a JSON document
// without them, an HTML page or an empty body. Never the document itself: it goes to the log only.
std::string error_detail(std::string_view body);

// `error` with the service's message of `body` attached as its cause, when there is one.
core::Error with_service_message(core::Error error, std::string_view body);

// The user-facing text of a failed sign-in step: `sentence` (Spanish, without final stop), then ": " and the
// service's message found in `error`'s causes, or "." when it has none.
std::string sign_in_failure_text(std::string_view sentence, const core::Error& error);

}  // namespace lumora::auth
