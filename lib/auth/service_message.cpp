/*
 * Turns the body of a refused request into words fit for an error text, and carries them along the
 * error's chain of causes. Both readers of a body look strings up with text_at, which gives null
 * for any other JSON type, and pass them through shown_form, which leaves one short printable
 * line. with_service_message attaches that line as a cause, and sign_in_failure_text later walks
 * the causes to find it.
 */
#include "auth/service_message.h"

#include <fmt/format.h>

#include "auth/sign_in_error.h"
#include "core/json/json_value.h"
#include "core/json/reader.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace lumora::auth {

namespace {

constexpr std::size_t max_message_bytes = 300;

// The pointer leads into `value`, so it is valid only while that document lives.
const std::string* text_at(const core::Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The line is cut before control characters are dropped, since dropping the break first would join
// the lines: "Denied\r\nTrace" gives "Denied". The length is cut last, so dropped characters do
// not count towards the limit.
std::string shown_form(std::string_view text) {
    text = text.substr(0, text.find_first_of("\r\n"));
    std::string out;
    for (char c : core::repair_utf8(text))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
    return std::string(core::cut_at_bytes(out, max_message_bytes));
}

}  // namespace

std::string service_message(std::string_view body) {
    auto parsed = core::json::parse_value(body);
    if (!parsed) return {};
    // A description that is present but empty ends the search here with an empty result;
    // `error.message` is not tried.
    if (const std::string* description = text_at(*parsed, "error_description")) return shown_form(*description);
    if (parsed->is_object()) {
        if (auto error = parsed->find("error"); error != parsed->end())
            if (const std::string* message = text_at(*error, "message")) return shown_form(*message);
    }
    return {};
}

std::string error_detail(std::string_view body) {
    const std::string_view trimmed = core::trim(body);
    if (trimmed.empty() || trimmed.front() == '<') return "Unknown error";
    if (trimmed.front() == '{' || trimmed.front() == '[') {
        auto parsed = core::json::parse_value(trimmed);
        if (!parsed || !parsed->is_object()) return "Unknown error";
        // An `error` that is an object gives null here and is searched by the next step.
        if (const std::string* code = text_at(*parsed, "error"); code && !shown_form(*code).empty())
            return shown_form(*code);
        if (auto error = parsed->find("error"); error != parsed->end()) {
            for (std::string_view key : {"message", "code"})
                if (const std::string* said = text_at(*error, key); said && !shown_form(*said).empty())
                    return shown_form(*said);
        }
        return "Unknown error";
    }
    std::string line;
    // Breaks become spaces because shown_form keeps only the first line: "Bad\nGateway" stays
    // whole as "Bad Gateway".
    for (char c : trimmed) line.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    return shown_form(line);
}

core::Error with_service_message(core::Error error, std::string_view body) {
    std::string message = service_message(body);
    if (message.empty()) return error;
    return std::move(error).with_cause(core::Error(SignInError::ServiceMessage, std::move(message)));
}

std::string sign_in_failure_text(std::string_view sentence, const core::Error& error) {
    // The walk starts at `error` itself, and the message nearest to it wins.
    for (const core::Error* e = &error; e != nullptr; e = e->cause())
        if (e->is(SignInError::ServiceMessage)) return fmt::format("{}: {}", sentence, e->message());
    return fmt::format("{}.", sentence);
}

}  // namespace lumora::auth
