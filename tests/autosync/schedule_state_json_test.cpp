/*
 * Checks the scheduler state's JSON text in both directions, and the separate parser for the
 * integration names that commands use. Writing is compared as whole strings, so key order,
 * explicit nulls and time format are all part of what is fixed. Reading takes absent optional
 * times and any UTC offset, but refuses missing required keys, duplicates, out-of-range numbers
 * and trailing text with a message that names the cause. Stored names and command names differ,
 * and the tests hold the two spellings apart.
 */
#include "autosync/integration_schedule.h"

#include <gtest/gtest.h>

#include "core/text/time_format.h"

namespace {

using namespace lumora::autosync;

// The parse result is dereferenced unchecked, so `text` must be a valid RFC 3339 time.
UtcTime at(std::string_view text) { return *core::parse_rfc3339(text); }

// One complete schedule object, split over two literals that the compiler joins. The tests splice
// it in as the value of a key, so it carries no key of its own.
constexpr const char* kEmailSchedule =
    R"({"integration":"email","interval_minutes":60,"last_sync_at":null,"next_sync_at":"2025-03-01T15:00:00Z",)"
    R"("backed_off_until":null,"consecutive_failures":2,"enabled":true})";

TEST(ScheduleStateJson, WritesEveryKeyInOrderWithZTimes) {
    SchedulerPersistentState state;
    EXPECT_EQ(write_scheduler_state(state), R"({"schedules":{},"is_paused":false,"paused_at":null})");

    // The fraction in `last_sync_at` must survive as `.250Z`, while `paused_at` below, on a whole
    // second, is written without one.
    IntegrationSchedule schedule{.integration = IntegrationKind::OneNote,
                                 .interval_minutes = 30,
                                 .last_sync_at = at("2025-03-01T14:05:09.250Z"),
                                 .next_sync_at = std::nullopt,
                                 .backed_off_until = std::nullopt,
                                 .consecutive_failures = 0,
                                 .enabled = true};
    state.schedules[IntegrationKind::OneNote] = schedule;
    state.is_paused = true;
    state.paused_at = at("2025-03-01T14:05:09Z");
    EXPECT_EQ(write_scheduler_state(state),
              R"({"schedules":{"one_note":{"integration":"one_note","interval_minutes":30,)"
              R"("last_sync_at":"2025-03-01T14:05:09.250Z","next_sync_at":null,"backed_off_until":null,)"
              R"("consecutive_failures":0,"enabled":true}},"is_paused":true,"paused_at":"2025-03-01T14:05:09Z"})");
}

TEST(ScheduleStateJson, ReadsWhatItWroteAndNormalisesOffsets) {
    // `paused_at` is left out altogether, which must read the same as null.
    const std::string text = std::string(R"({"schedules":{"email":)") + kEmailSchedule + R"(},"is_paused":false})";
    auto state = read_scheduler_state(text);
    ASSERT_TRUE(state) << state.error().message();
    const auto& email = state->schedules.at(IntegrationKind::Email);
    EXPECT_EQ(email.interval_minutes, 60);
    EXPECT_EQ(email.consecutive_failures, 2u);
    EXPECT_FALSE(email.last_sync_at);
    EXPECT_FALSE(state->paused_at);

    // 09:00 at -06:00 is 15:00 UTC, and the state is written back in that Z form. `last_sync_at`
    // and `backed_off_until` are absent here, and the read still succeeds.
    auto offset = read_scheduler_state(
        R"({"schedules":{"teams":{"integration":"teams","interval_minutes":5,"next_sync_at":"2025-03-01T09:00:00-06:00",)"
        R"("consecutive_failures":0,"enabled":false}},"is_paused":true,"paused_at":null})");
    ASSERT_TRUE(offset) << offset.error().message();
    const auto& teams = offset->schedules.at(IntegrationKind::Teams);
    EXPECT_EQ(*teams.next_sync_at, at("2025-03-01T15:00:00Z"));
    EXPECT_FALSE(teams.backed_off_until);
    EXPECT_NE(write_scheduler_state(*offset).find(R"("next_sync_at":"2025-03-01T15:00:00Z")"), std::string::npos);
}

TEST(ScheduleStateJson, RefusesUnreadableTexts) {
    struct Case {
        const char* what;
        std::string text;
        const char* fragment;
    };
    const std::string ok_schedule = kEmailSchedule;
    // Each text has one defect, so the fragment shows which rule refused it. The first `onenote`
    // case puts a valid schedule under a bad key, the second a bad name under a valid key.
    // 2147483648 is one more than a signed 32-bit integer holds, and 5.0 is refused for its form
    // although its value is whole.
    const std::vector<Case> cases = {
        {"missing enabled",
         R"({"schedules":{"email":{"integration":"email","interval_minutes":5,"consecutive_failures":0}},"is_paused":false})",
         "missing field `enabled`"},
        {"display name as key", R"({"schedules":{"onenote":)" + ok_schedule + R"(},"is_paused":false})",
         "unknown variant `onenote`"},
        {"display name inside",
         R"({"schedules":{"one_note":{"integration":"onenote","interval_minutes":5,"consecutive_failures":0,"enabled":true}},"is_paused":false})",
         "unknown variant `onenote`"},
        {"missing is_paused", R"({"schedules":{}})", "missing field `is_paused`"},
        {"duplicate schedule", R"({"schedules":{"email":)" + ok_schedule + R"(,"email":)" + ok_schedule +
                                   R"(},"is_paused":false})",
         "duplicate field `email`"},
        {"duplicate top key", R"({"schedules":{},"is_paused":false,"is_paused":true})", "duplicate field `is_paused`"},
        {"interval out of range",
         R"({"schedules":{"email":{"integration":"email","interval_minutes":2147483648,"consecutive_failures":0,"enabled":true}},"is_paused":false})",
         "i32"},
        {"negative failures",
         R"({"schedules":{"email":{"integration":"email","interval_minutes":5,"consecutive_failures":-1,"enabled":true}},"is_paused":false})",
         "u32"},
        {"fractional interval",
         R"({"schedules":{"email":{"integration":"email","interval_minutes":5.0,"consecutive_failures":0,"enabled":true}},"is_paused":false})",
         "expected i32"},
        {"trailing text", R"({"schedules":{},"is_paused":false} x)", "trailing"},
    };
    for (const auto& c : cases) {
        auto read = read_scheduler_state(c.text);
        // Stops the test at the first accepted text, because the next line reads an error that a
        // successful result does not have.
        ASSERT_FALSE(read) << c.what;
        EXPECT_NE(read.error().message().find(c.fragment), std::string::npos) << c.what << ": " << read.error().message();
    }
}

// Commands say `onenote` in any letter case, while the stored state says `one_note`; each side
// refuses the other's spelling. The refusal repeats the input as it was given.
TEST(ScheduleStateJson, CommandNamesAreCaseBlindAndRefuseTheCalendar) {
    EXPECT_EQ(*parse_integration_kind("Email"), IntegrationKind::Email);
    EXPECT_EQ(*parse_integration_kind("ONENOTE"), IntegrationKind::OneNote);
    EXPECT_EQ(*parse_integration_kind("onedrive"), IntegrationKind::OneDrive);
    for (const char* refused : {"calendar", "one_note", "outlook", ""}) {
        auto parsed = parse_integration_kind(refused);
        ASSERT_FALSE(parsed) << refused;
        EXPECT_EQ(parsed.error().message(), std::string("Unknown integration: ") + refused);
    }
}

}  // namespace
