// Reading described records from text and from parsed values: accepted forms, defaults and the exact failure
// texts with their positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_error.h"
#include "core/json/record.h"
#include "example_records.h"

namespace {

using namespace json_examples;
using core::json::JsonError;
using core::json::parse_record;
using core::json::record_from_json;

// One input that must be refused, paired with the text that explains why.
struct Case {
    const char* input;
    const char* error;  // the full message, position included
};

// T cannot be deduced from the arguments, so callers name the record type. The return type has to
// be void because the ASSERT macros leave the function with a plain return.
template <class T>
void expect_failures(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = parse_record<T>(c.input);
        // A read that succeeds ends this helper and skips its remaining rows, but the calling test
        // goes on. The check also guards the next line, which needs an error to look at.
        ASSERT_FALSE(result) << "read succeeded";
        EXPECT_EQ(result.error().message(), c.error);
    }
}

TEST(RecordReading, FailuresNameTheFaultAndTheReadersPlace) {
    // Each fault has its own place. A missing field is found at the closing brace, so `{"id":
    // "a"}` fails at column 11. A duplicate is found at the end of the second key, before its
    // value is read. A wrong scalar is reported at its last character, but a list or object where
    // a string belongs is reported one column before its opening bracket: column 7 for a `[` at
    // column 8.
    expect_failures<Selection>({
        {R"({})", "missing field `id` at line 1 column 2"},
        {R"({"id": "a"})", "missing field `name` at line 1 column 11"},
        {R"({"id": "a", "id": "b"})", "duplicate field `id` at line 1 column 16"},
        // A null counts as given: the second key is a repeat.
        {R"({"owner_email": null, "owner_email": "x@y"})", "duplicate field `owner_email` at line 1 column 35"},
        {R"({"id": 5, "name": "n", "is_enabled": true})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        {R"({"id": "a", "name": "n", "is_enabled": null})",
         "invalid type: null, expected a boolean at line 1 column 43"},
        {R"({"id": "a", "name": "n", "is_enabled": "yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 44"},
        {R"({"id": ["a"], "name": "n"})", "invalid type: sequence, expected a string at line 1 column 7"},
        {R"({"id": {}, "name": "n"})", "invalid type: map, expected a string at line 1 column 7"},
        {R"("text")", "invalid type: string \"text\", expected struct Selection at line 1 column 6"},
        {R"(12)", "invalid type: integer `12`, expected struct Selection at line 1 column 2"},
        {R"(null)", "invalid type: null, expected struct Selection at line 1 column 4"},
        // Positional form: every field needs an element, an optional one too (it may be null).
        {R"(["a", "n"])", "invalid length 2, expected struct Selection with 4 elements at line 1 column 10"},
        {R"(["a", "n", true, null, 1])", "trailing characters at line 1 column 24"},
        {R"(["a", "n", true, null,])", "trailing comma at line 1 column 23"},
        // The position counts lines from 1 and bytes within the line.
        {"{\n  \"id\": \"a\",\n  \"name\": 7\n}", "invalid type: integer `7`, expected a string at line 3 column 11"},
    });
}

TEST(RecordReading, SyntaxFailuresUseTheReadersWording) {
    // A number is converted before its type is judged, so `1e400` under `id` is out of range and
    // not a wrong type. Values of unknown keys are skipped but still have to be valid JSON, as the
    // `zz` rows show. EOF messages name the innermost thing left open: an object after a finished
    // value, a string inside an unfinished one. Empty input has consumed nothing, hence column 0.
    expect_failures<Selection>({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"id": "a")", "EOF while parsing an object at line 1 column 10"},
        {R"({"id" "a"})", "expected `:` at line 1 column 7"},
        {R"({"id": "a" "name": "n"})", "expected `,` or `}` at line 1 column 12"},
        {R"({"id": "a",})", "trailing comma at line 1 column 12"},
        {R"({id: "a"})", "key must be a string at line 1 column 2"},
        {"{\"id\": \"a", "EOF while parsing a string at line 1 column 9"},
        {R"({"id": tru})", "expected ident at line 1 column 11"},
        {R"({"id": "a\q"})", "invalid escape at line 1 column 11"},
        {R"({"id": "\ud800x"})", "unexpected end of hex escape at line 1 column 15"},
        {R"({"id": "\udc00"})", "lone leading surrogate in hex escape at line 1 column 14"},
        {"{\"id\": \"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
        {R"({"id": "a", "name": "n", "is_enabled": true} {})", "trailing characters at line 1 column 46"},
        {R"({"zz": [1, 2}, "id": "a"})", "expected `,` or `]` at line 1 column 13"},
        {R"({"zz": 01})", "invalid number at line 1 column 9"},
        {R"({"zz": 1.})", "invalid number at line 1 column 10"},
        {R"({"id": 1e400})", "number out of range at line 1 column 12"},
    });
}

TEST(RecordReading, UnknownKeysAreSkippedWithAnyValue) {
    // Keys compare after unescaping, and exactly: "Id" is not "id", "\u0069d" is.
    auto selection = parse_record<Selection>(
        R"({"Id": 1, "extra": {"deep": [[[{"x": null}]]]}, "\u0069d": "a", "name": "n", "is_enabled": false,
            "skip": "\ud83d\ude00", "number": -1.5e-3})");
    ASSERT_TRUE(selection) << selection.error().message();
    EXPECT_EQ(selection->id, "a");
    // Absence of an optional key is no failure and leaves the member unset.
    EXPECT_EQ(selection->owner_email, std::nullopt);
}

TEST(RecordReading, AbsentKeysTakeTheirFieldsDefaults) {
    // `selections` is the one key that Settings cannot do without, so this is the smallest object
    // it accepts.
    auto settings = parse_record<Settings>(R"({"selections": []})");
    ASSERT_TRUE(settings) << settings.error().message();
    // The expected values come from the member initialisers, such as 50 for `max_file_size_mb` and
    // the two entries of `ignored`.
    Settings expected;
    expected.migrated = false;  // its own default when absent differs from the fresh record's
    // The whole record is compared through its defaulted operator==, so a member added later is
    // covered here without a new line.
    EXPECT_EQ(*settings, expected);

    // An optional given null is the same as an absent one.
    auto with_null = parse_record<Settings>(R"({"selections": [], "last_sync": null, "migrated": true})");
    ASSERT_TRUE(with_null);
    EXPECT_EQ(with_null->last_sync, std::nullopt);
    EXPECT_TRUE(with_null->migrated);

    // A list given replaces the member's initial list.
    auto replaced = parse_record<Settings>(R"({"selections": [], "ignored": [".bak"]})");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->ignored, std::vector<std::string>{".bak"});

    // A required field without a default fails even when every other field has one.
    auto missing = parse_record<Settings>(R"({"priority": "low"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing field `selections` at line 1 column 19");
    // Errors carry a kind besides their text. This input is well-formed JSON whose content does
    // not suit the record, which makes it a data failure.
    EXPECT_TRUE(missing.error().is(JsonError::Data));
}

// A record may also be given as an array, whose elements are matched to fields by declaration
// order alone. Reordering the fields of a record description would therefore change the meaning of
// such input.
TEST(RecordReading, PositionalFormFillsFieldsInOrder) {
    auto selection = parse_record<Selection>(R"(["a", "A", true, null])");
    ASSERT_TRUE(selection) << selection.error().message();
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the commas.
    EXPECT_EQ(*selection, (Selection{"a", "A", true, std::nullopt}));

    // Trailing defaulted fields may be left off; an optional one may not (it needs its null).
    auto settings = parse_record<Settings>(R"([[], "high", 7, 30, null])");
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(settings->priority, Priority::High);
    EXPECT_EQ(settings->max_file_size_mb, 7u);
    EXPECT_EQ(settings->history_days, 30);
    EXPECT_EQ(settings->ignored, (std::vector<std::string>{".tmp", ".log"}));
    // Left-off elements count as absent keys, so this is the default for absence and not the true
    // of a fresh record.
    EXPECT_FALSE(settings->migrated);
    // With one element less the array ends where `last_sync` is due. That field needs its null, so
    // the read stops there and reports length 4, although all later fields have defaults.
    auto short_settings = parse_record<Settings>(R"([[], "high", 7, 30])");
    ASSERT_FALSE(short_settings);
    EXPECT_EQ(short_settings.error().message(),
              "invalid length 4, expected struct Settings with 9 elements at line 1 column 19");

    // The reported length is the index of the field that could not be filled, not the size of the
    // array. Here `supports_reasoning` takes its default at index 0, then `max_context_window`
    // finds no element at index 1, so an empty array yields "invalid length 1".
    auto capabilities = parse_record<Capabilities>("[]");
    ASSERT_FALSE(capabilities);
    EXPECT_EQ(capabilities.error().message(),
              "invalid length 1, expected struct Capabilities with 2 elements at line 1 column 2");
}

enum class Single { Only };
// Templates from the headers above can find this overload only through its Tag<Single> argument,
// by argument-dependent lookup. It therefore has to live in the same namespace as the enumeration.
const core::json::Enum<Single>& json_enum(core::json::Tag<Single>) {
    // A static local is built on the first call and lasts until the program ends, so the returned
    // reference stays valid.
    static const core::json::Enum<Single> table("Single", {{Single::Only, "only"}});
    return table;
}
enum class Pair { Yes, No };
// Two texts are the case that is joined with "or". From three on the message changes to "one of"
// and a list, as the Priority and Provider failures show.
const core::json::Enum<Pair>& json_enum(core::json::Tag<Pair>) {
    static const core::json::Enum<Pair> table("Pair", {{Pair::Yes, "yes"}, {Pair::No, "no"}});
    return table;
}

// One field is enough to get "1 element" where other records get a plural.
struct Lone {
    std::optional<std::string> note;
};
const core::json::Record<Lone>& json_record(core::json::Tag<Lone>) {
    // The first argument is the name used in messages, as in "struct Lone". It is passed as a
    // string and does not follow a renamed type by itself.
    static const core::json::Record<Lone> record("Lone", core::json::field("note", &Lone::note));
    return record;
}

TEST(RecordReading, FewVariantsAndFieldsAreWordedInTheSingular) {
    EXPECT_EQ(parse_record<Single>(R"("x")").error().message(), "unknown variant `x`, expected `only` at line 1 column 3");
    EXPECT_EQ(parse_record<Pair>(R"("x")").error().message(),
              "unknown variant `x`, expected `yes` or `no` at line 1 column 3");
    // The sole field is optional but has no default, so an empty array fails at index 0. The array
    // `[null]` below supplies the element it asks for.
    EXPECT_EQ(parse_record<Lone>("[]").error().message(),
              "invalid length 0, expected struct Lone with 1 element at line 1 column 2");
    auto lone = parse_record<Lone>("[null]");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->note, std::nullopt);
}

// Repeats are treated differently by the two object-like targets: a second `id` in a record is a
// failure, while a second key in a map overwrites the first.
TEST(RecordReading, MapsKeepTheLastValueOfARepeatedKey) {
    auto settings = parse_record<Settings>(R"({"selections": [], "counters": {"a": 1, "b": 2, "a": 3}})");
    ASSERT_TRUE(settings) << settings.error().message();
    // `a` was read as 1 and then replaced by 3, with `b` between them untouched.
    EXPECT_EQ(settings->counters, (std::map<std::string, std::int64_t>{{"a", 3}, {"b", 2}}));
}

TEST(RecordReading, EnumerationsReadTheirTextsAndTheSingleKeyObjectForm) {
    // Exactly one outcome is set in each row: `expected` for texts that must be read, `error` for
    // those that must fail. The presence of `expected` picks the branch in the loop.
    struct EnumCase {
        const char* priority;
        std::optional<Priority> expected;
        const char* error;
    };
    // The text placed before each value is 31 characters long, so values start at column 32.
    // `"Low"` takes five characters and fails at its end, column 36. `2` and `null` can start no
    // enumeration and fail at column 32 itself. In the object form the null must be followed by
    // the closing brace, so a second key fails at column 44, the end of that null.
    const std::vector<EnumCase> cases = {
        {R"("low")", Priority::Low, nullptr},
        {R"("urgent")", Priority::High, nullptr},  // an alias read as its value
        {R"({"normal": null})", Priority::Normal, nullptr},
        {R"({"normal" : null })", Priority::Normal, nullptr},
        {R"("Low")", std::nullopt,
         "unknown variant `Low`, expected one of `low`, `normal`, `high`, `urgent` at line 1 column 36"},
        {R"({"high": 1})", std::nullopt, "invalid type: integer `1`, expected unit at line 1 column 41"},
        {R"({"high": null, "low": null})", std::nullopt, "expected value at line 1 column 44"},
        {R"(2)", std::nullopt, "expected value at line 1 column 32"},
        {R"(null)", std::nullopt, "expected value at line 1 column 32"},
    };
    for (const auto& c : cases) {
        // Changing this prefix shifts the columns expected in the table above.
        std::string text = std::string(R"({"selections": [], "priority": )") + c.priority + "}";
        SCOPED_TRACE(text);
        auto settings = parse_record<Settings>(text);
        // Both branches assert first, because one goes on to use the record and the other the
        // error.
        if (c.expected) {
            ASSERT_TRUE(settings) << settings.error().message();
            EXPECT_EQ(settings->priority, *c.expected);
        } else {
            ASSERT_FALSE(settings);
            EXPECT_EQ(settings.error().message(), c.error);
        }
    }
    // The alias `urgent` is for reading only: a value read from it is written back as `high`.
    EXPECT_EQ(core::json::write_record(Priority::High), R"("high")");
}

TEST(RecordReading, TaggedVariantsFindTheTagAnywhere) {
    // `type` comes last, so the alternative is still unknown when `api_key` and `base_url` go by.
    // They must reach Azure all the same.
    auto entry = parse_record<ModelEntry>(
        R"({"id": "m", "provider_config": {"api_key": "k", "base_url": "u", "type": "azure_open_a_i"}})");
    ASSERT_TRUE(entry) << entry.error().message();
    // `api_version` was not given and takes the initial value of the member.
    EXPECT_EQ(entry->provider_config.value, (std::variant<Azure, Local>{Azure{"u", "k", "2025-01-01-preview"}}));

    // Here the tag is an alias and the object holds nothing else, so Local is filled entirely from
    // defaults.
    auto alias = parse_record<ModelEntry>(R"({"id": "m", "provider_config": {"type": "l_m_studio"}})");
    ASSERT_TRUE(alias) << alias.error().message();
    // std::get throws if another alternative is active, so this line also checks that the alias
    // selected Local.
    EXPECT_EQ(std::get<Local>(alias->provider_config.value).base_url, "http://localhost:1234/v1");
    // Written with its main tag, first, whatever the order it was read in.
    EXPECT_EQ(core::json::write_record(alias->provider_config),
              R"({"type":"lm_studio","base_url":"http://localhost:1234/v1","api_key":null})");

    // Faults in the tag are reported where they occur: the second `type` ends at column 54. Faults
    // in the alternative's own fields show up only after the whole tagged object has been read.
    // The repeated `api_key` is thus reported at column 77, the outer closing brace, not at the
    // key, which ends at column 71.
    expect_failures<ModelEntry>({
        {R"({"id":"m","provider_config":{"base_url":"u"}})", "missing field `type` at line 1 column 44"},
        {R"({"id":"m","provider_config":{"type":"azure_open_a_i"}})", "missing field `base_url` at line 1 column 54"},
        {R"({"id":"m","provider_config":{"type":"Custom"}})",
         "unknown variant `Custom`, expected one of `azure_open_a_i`, `lm_studio`, `l_m_studio` at line 1 column 44"},
        {R"({"id":"m","provider_config":{"type":"lm_studio","type":"lm_studio"}})",
         "duplicate field `type` at line 1 column 54"},
        {R"({"id":"m","provider_config":{"type":"lm_studio","api_key":"a","api_key":"b"}})",
         "duplicate field `api_key` at line 1 column 77"},
        {R"({"id":"m","provider_config":"azure_open_a_i"})",
         "invalid type: string \"azure_open_a_i\", expected internally tagged enum Provider at line 1 column 44"},
    });
}

TEST(RecordReading, ParsedValuesAreReadInKeyOrderWithoutPositions) {
    struct ValueCase {
        const char* value;
        const char* error;
    };
    // A parsed array has a known size, so a surplus element is reported as length 5, where reading
    // the same array from text can only complain about trailing characters.
    const std::vector<ValueCase> cases = {
        {R"({})", "missing field `id`"},
        // Both values are wrong: the one under the smallest key is reported.
        {R"({"name": 1, "id": 2})", "invalid type: integer `2`, expected a string"},
        {R"(["a", "n", true, null, 1])", "invalid length 5, expected fewer elements in array"},
        {R"(["a"])", "invalid length 1, expected struct Selection with 4 elements"},
        {R"("a")", "invalid type: string \"a\", expected struct Selection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto result = record_from_json<Selection>(core::Json::parse(c.value));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.error);
    }

    // A repeated key was resolved when the value was parsed: no duplicate failure.
    auto value = core::json::parse_value(R"({"id": "x", "name": "n", "is_enabled": true, "id": "y"})");
    ASSERT_TRUE(value);
    auto selection = record_from_json<Selection>(*value);
    ASSERT_TRUE(selection) << selection.error().message();
    EXPECT_EQ(selection->id, "y");

    // Enumerations from a parsed value: the object form needs exactly one key.
    auto settings = record_from_json<Settings>(core::Json::parse(R"({"selections": [], "priority": {}})"));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message(), "invalid value: map, expected map with a single key");
    settings = record_from_json<Settings>(core::Json::parse(R"({"selections": [], "priority": {"low": 5}})"));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message(), "invalid type: integer `5`, expected unit");
    settings = record_from_json<Settings>(core::Json::parse(R"({"selections": [], "priority": {"high": null}})"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->priority, Priority::High);
    settings = record_from_json<Settings>(core::Json::parse(R"({"selections": [], "priority": 3})"));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message(), "invalid type: integer `3`, expected string or map");
}

TEST(RecordReading, NestingDeeperThanTheLimitFailsOnlyWhereItIsRead) {
    // Builds `depth` opening brackets followed by as many closing ones, so nested(2) is `[[]]`.
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    };
    // A skipped value may nest as deep as it likes.
    auto skipped = parse_record<Capabilities>(R"({"x": )" + nested(300) + "}");
    EXPECT_TRUE(skipped) << skipped.error().message();

    // A raw value counts its levels: with the record itself as the first, 127 levels are accepted.
    struct Case {
        // Counts the levels of the raw element alone, without the list that surrounds it.
        int depth;
        bool accepted;
    };
    for (auto [depth, accepted] : {Case{126, true}, Case{127, false}}) {
        // The extra level is the vector itself. Depth 126 makes 127 brackets and is accepted;
        // depth 127 makes 128, and the failure is reported at column 128, the bracket that goes
        // one too far.
        auto value = parse_record<std::vector<core::Json>>(nested(depth + 1));
        EXPECT_EQ(static_cast<bool>(value), accepted) << depth;
        if (!accepted) {
            EXPECT_EQ(value.error().message(), "recursion limit exceeded at line 1 column 128");
        }
    }
}

TEST(RecordReading, CustomHooksSeeTheCallersContext) {
    // Deriving from CodecContext lets a pointer to this type pass through Reader and Writer, from
    // which the hooks get it back with context_as.
    struct Secrets : core::json::CodecContext {
        std::string prefix;
    };
    struct Holder {
        std::string key;
    };
    // The description is shared by every read and write, so it holds no prefix itself. The hooks
    // capture nothing and take the prefix from the context of the call at hand.
    static const core::json::Record<Holder> record(
        "Holder",
        core::json::field("key", &Holder::key)
            .read_with([](core::json::Reader& r, std::string& out) {
                // A failed read_string has its error recorded in the reader already, so the hook
                // just passes the false on.
                if (!r.read_string(out)) return false;
                // Without a Secrets context the key is taken as it stands, with neither check nor
                // removal of a prefix.
                if (const auto* secrets = r.context_as<Secrets>()) {
                    if (!out.starts_with(secrets->prefix)) return r.fail("invalid value: unprotected key");
                    // Removal must come after the check above, which guarantees that these first
                    // characters are the prefix.
                    out.erase(0, secrets->prefix.size());
                }
                return true;
            })
            .write_with([](core::json::Writer& w, const std::string& v) {
                // The reverse of the reading hook: the prefix is put back, or the value written
                // unchanged when there is no such context.
                const auto* secrets = w.context_as<Secrets>();
                w.string(secrets ? secrets->prefix + v : v);
            }));
    // The reader and writer below are handed the address of this object and the hooks use it
    // during the calls, so it has to outlive them.
    Secrets file;
    file.prefix = "enc:";
    core::json::Reader reader(R"({"key": "enc:abc"})", core::json::Source::Text, &file);
    Holder holder;
    // `finish` runs only if the read succeeded, and the pair must hold before `holder` is worth
    // looking at.
    ASSERT_TRUE(record.read(reader, &holder) && reader.finish());
    EXPECT_EQ(holder.key, "abc");

    // The same context with a key that lacks the prefix, which the hook turns down.
    core::json::Reader clear(R"({"key": "abc"})", core::json::Source::Text, &file);
    Holder rejected;
    EXPECT_FALSE(record.read(clear, &rejected));
    // The hook supplies the words and the reader adds the place. The string ends at column 13, but
    // the failure is put at column 14, the closing brace.
    EXPECT_EQ(clear.error().message(), "invalid value: unprotected key at line 1 column 14");

    std::string out;
    core::json::Writer writer(out, core::json::Style::Compact, &file);
    // `holder` contains the bare `abc`, so the prefix in the output can only come from the writing
    // hook.
    record.write(writer, &holder);
    EXPECT_EQ(out, R"({"key":"enc:abc"})");
}

}  // namespace
