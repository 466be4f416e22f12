// Writing described records: declaration order, optional handling, layouts, and the trip back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "example_records.h"

namespace {

using namespace json_examples;
using core::json::parse_record;
using core::json::Style;
using core::json::write_record;

TEST(RecordWriting, KeysFollowDeclarationOrderAndOptionalsAreNullOrLeftOut) {
    Settings settings;
    // The selections are deliberately out of alphabetical order and must stay so, as a vector
    // keeps its sequence. The counters come out with `a` before `z` because std::map sorts its
    // keys.
    settings.selections = {{"b", "B", true, "o@x"}, {"a", "A", false, std::nullopt}};
    settings.counters = {{"z", 1}, {"a", -2}};
    // `last_sync` is left out when not set, `max_context_window` written as null.
    EXPECT_EQ(write_record(settings),
              R"({"selections":[{"id":"b","name":"B","is_enabled":true,"owner_email":"o@x"},)"
              R"({"id":"a","name":"A","is_enabled":false}],"priority":"normal","max_file_size_mb":50,)"
              R"("history_days":15,"capabilities":{"supports_reasoning":false,"max_context_window":null},)"
              R"("counters":{"a":-2,"z":1},"ignored":[".tmp",".log"],"migrated":true})");
    // Once set, the field appears at its declared place, between `history_days` and
    // `capabilities`, and not at the end.
    settings.last_sync = 1700000000000;
    EXPECT_NE(write_record(settings).find(R"("history_days":15,"last_sync":1700000000000,"capabilities")"),
              std::string::npos);
}

TEST(RecordWriting, PrettyLayoutIndentsTwoSpaces) {
    // Nothing is set inside Local, so its default address and its null key are written. The tag
    // comes before the fields of the alternative.
    ModelEntry entry{"m", Provider{Local{}}, Capabilities{true, 8192}};
    EXPECT_EQ(write_record(entry, Style::Pretty),
              "{\n"
              "  \"id\": \"m\",\n"
              "  \"provider_config\": {\n"
              "    \"type\": \"lm_studio\",\n"
              "    \"base_url\": \"http://localhost:1234/v1\",\n"
              "    \"api_key\": null\n"
              "  },\n"
              "  \"capabilities\": {\n"
              "    \"supports_reasoning\": true,\n"
              "    \"max_context_window\": 8192\n"
              "  }\n"
              "}");
    // Empty lists and maps stay on one line, as `[]` and `{}`, even in the pretty layout.
    // `selections` and `counters` start out empty, `ignored` does not.
    Settings empty_lists;
    empty_lists.ignored.clear();
    std::string pretty = write_record(empty_lists, Style::Pretty);
    EXPECT_NE(pretty.find("  \"selections\": [],\n"), std::string::npos);
    EXPECT_NE(pretty.find("  \"counters\": {},\n"), std::string::npos);
}

TEST(RecordWriting, WhatIsWrittenReadsBackTheSame) {
    // The values are picked to strain the trip: non-ASCII text with quotes that need escaping,
    // negative numbers, the largest u32 and the smallest i64.
    Settings settings;
    settings.selections = {{"é", "名前 \"q\"", true, "o@x"}};
    settings.priority = Priority::High;
    settings.history_days = -3;
    settings.last_sync = -5;
    settings.capabilities = {true, 4294967295u};
    settings.counters = {{"k", std::numeric_limits<std::int64_t>::min()}};
    // Differs from the true that a fresh record starts with.
    settings.migrated = false;
    // Layout is only whitespace to the reader, so both styles must lead to the same record.
    for (Style style : {Style::Compact, Style::Pretty}) {
        auto back = parse_record<Settings>(write_record(settings, style));
        ASSERT_TRUE(back) << back.error().message();
        // Comparing the texts first gives a readable difference on failure; the next line compares
        // the members themselves.
        EXPECT_EQ(write_record(*back), write_record(settings));
        EXPECT_EQ(*back, settings);
    }
    // The unset `capabilities` must still be unset after the trip, and the variant must come back
    // as Azure.
    ModelEntry entry{"m", Provider{Azure{"u", "k", "v"}}, std::nullopt};
    auto back = parse_record<ModelEntry>(write_record(entry));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, entry);
}

TEST(RecordWriting, TreesMadeFromRecordsKeepDeclarationOrder) {
    // The order of declaration is `id`, `name`, `is_enabled`, which differs from the alphabetical
    // order of the keys, so the two writers below give different texts.
    Selection selection{"z", "a", true, std::nullopt};
    core::Json tree = core::json::record_to_json(selection);
    EXPECT_EQ(core::json::write_record(tree), R"({"id":"z","name":"a","is_enabled":true})");
    // Sorting goes by key and not by value: `is_enabled` moves ahead of `name`.
    EXPECT_EQ(core::json::write_sorted(tree), R"({"id":"z","is_enabled":true,"name":"a"})");
    auto back = core::json::record_from_json<Selection>(tree);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, selection);
}

TEST(RecordWriting, NeverWrittenFieldsAreReadButNotWritten) {
    struct Endpoints {
        std::string url;
        std::string speech_key;
        // Unlike `speech_key`, this member has an initial value, which shows what `or_default`
        // leaves in place when the key is absent.
        std::string region = "eastus";
    };
    using core::json::field;
    // `or_default` matters next to `never_written`: the output lacks these keys, and without a
    // default it could not be read back into the same record.
    static const core::json::Record<Endpoints> record(
        "Endpoints", field("url", &Endpoints::url), field("speech_key", &Endpoints::speech_key).or_default().never_written(),
        field("region", &Endpoints::region).or_default().never_written());
    core::json::Reader reader(R"({"url": "u", "speech_key": "s"})");
    Endpoints endpoints;
    ASSERT_TRUE(record.read(reader, &endpoints) && reader.finish());
    EXPECT_EQ(endpoints.speech_key, "s");
    // The input has no `region`, so the member keeps its initial value and is not reset to an
    // empty string.
    EXPECT_EQ(endpoints.region, "eastus");
    std::string out;
    core::json::Writer writer(out);
    record.write(writer, &endpoints);
    // `speech_key` is left out although it holds `s`, so a write followed by a read does not
    // preserve such fields.
    EXPECT_EQ(out, R"({"url":"u"})");
}

}  // namespace
