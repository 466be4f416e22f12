// The text of a Teams chat or channel message, made from its HTML body as the Graph service delivers it, and the
// test for Teams system-event bodies, which carry no text worth indexing. Log lines go under the module
// "teams_processor".
// Thread-safety: pure functions apart from logging; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumora::store {

// True for a blank body, for "<systemEventMessage/>", and for a body that starts with "<systemEventMessage" and
// ends with "/>" or "</systemEventMessage>" (after trimming; case-sensitive).
bool is_system_event_message(std::string_view html);

// The message's plain text: converted from HTML, at-mentions written as "<at>…</at>" or "@[…]" removed, runs of
// spaces collapsed, lines trimmed and blank lines dropped. Empty for blank and system-event bodies. Never fails.
std::string teams_message_to_text(std::string_view html);

}  // namespace lumora::store
