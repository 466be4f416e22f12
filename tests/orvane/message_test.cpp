/*
 * Fixes the text forms around messages: attachment and source JSON with their error wording, texts
 * joined from content parts, durations and random ids. The tests pass small inputs to the
 * functions and compare what comes back. They share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/duration_text.h"
#include "orvane/message.h"
#include "orvane/uuid.h"

namespace orvane {
namespace {

using core::Json;

TEST(Attachments, ReadsImagesAndDocumentsOrReportsTheFirstBadElement) {
    struct Case {
        const char* json;
        const char* error;  // empty: success
    };
    // The rows also fix the order of the checks. `type` must be a string, or it counts as missing;
    // then `source` must be there and parse; the type name is compared last, by exact case. So a
    // video with an ftp source reports the source, while a video with a good url source reports
    // the type. Extra keys are ignored, and the index in the message counts from 0.
    const Case cases[] = {
        {R"([{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}])", ""},
        {R"([{"type":"document","source":{"type":"file_id","id":"f1"}}])", ""},
        {R"([{"source":{"url":"http://x","type":"url","media_type":"m"},"type":"image","extra":1}])", ""},
        {R"([])", ""},
        {R"([{"type":"document","source":{"type":"file_id","file_id":"f1"}}])",
         "attachments[0]: invalid `source`: missing field `id`"},
        {R"([{"type":"image","source":{"type":"url","url":"u"}},{"type":"Image","source":{"type":"url","url":"u"}}])",
         "attachments[1]: unknown attachment `type` \"Image\": expected \"image\" or \"document\""},
        {R"([{"type":"image","source":{"type":"url","url":"u"}},{"type":"image","source":{"type":"url","url":"u"}},)"
         R"({"type":"video","source":{"type":"url","url":"u"}}])",
         "attachments[2]: unknown attachment `type` \"video\": expected \"image\" or \"document\""},
        {R"(["image"])", "attachments[0]: attachment missing required `type` field"},
        {R"([{"type":3,"source":{}}])", "attachments[0]: attachment missing required `type` field"},
        {R"([{"type":"image"}])", "attachments[0]: attachment missing required `source` field"},
        {R"([{"type":"video","source":{"type":"ftp"}}])",
         "attachments[0]: invalid `source`: unknown variant `ftp`, expected one of `base64`, `url`, `file_id`"},
        {R"([{"type":"image","source":{"type":"url","url":"u"}},"bad",{"type":"image","source":{"type":"url","url":"u"}}])",
         "attachments[1]: attachment missing required `type` field"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_attachments(Json::parse(c.json));
        if (c.error[0] == '\0') {
            EXPECT_TRUE(parsed.has_value()) << c.json << ": " << (parsed ? "" : parsed.error());
        } else {
            // ASSERT leaves the whole test, so a wrong success ends the table here, while a
            // differing text below lets the later rows run.
            ASSERT_FALSE(parsed.has_value()) << c.json;
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(Attachments, KeepTheSourceFieldsUnchanged) {
    auto parsed = parse_attachments(
        Json::parse(R"([{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}])"));
    ASSERT_TRUE(parsed);
    const auto& image = std::get<UserImage>(parsed->at(0));
    // Comparing the whole Source checks which alternative it holds as well as both strings.
    EXPECT_EQ(image.source, (Source{Base64Source{"image/png", "AAAA"}}));
}

TEST(SourceJson, AcceptsThePositionalFormAndNamesTheEnumOnAWrongType) {
    // In an array the tag comes first and the fields of that kind follow by position.
    auto positional = source_from_json(Json::parse(R"(["url","http://a"])"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(std::get<UrlSource>(positional->value).url, "http://a");
    auto wrong = source_from_json(Json(3));
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("internally tagged enum Source"), std::string::npos);
}

TEST(ContentHelpers, JoinTextsAsDefined) {
    // The image between the texts leaves no empty line behind: the two texts are joined by a
    // single line break.
    std::vector<ToolResultPart> parts{TextPart{"a"}, ImagePart{Source{UrlSource{"u"}}}, TextPart{"b"}};
    EXPECT_EQ(join_tool_result_text(parts), "a\nb");
    std::vector<ToolResultPart> image_only{ImagePart{Source{UrlSource{"u"}}}};
    EXPECT_EQ(join_tool_result_text(image_only), "");
    // System parts are separated by a blank line, unlike the parts of a tool result.
    EXPECT_EQ(content_to_text(SystemContent::parts({"x", "y"})), "x\n\ny");
    EXPECT_EQ(content_to_text(SystemContent::text("x")), "x");
    EXPECT_EQ(content_to_text(SystemContent::parts({})), "");
    EXPECT_TRUE(new_error_tool_result("e").is_error);
    EXPECT_FALSE(new_text_tool_result("t").is_error);
}

TEST(DurationText, UsesTheLargestUnitAndOnlyTheDigitsNeeded) {
    using namespace std::chrono;
    // Seconds are the largest unit, so 200 seconds are not turned into minutes.
    EXPECT_EQ(duration_text(seconds(200)), "200s");
    EXPECT_EQ(duration_text(milliseconds(1500)), "1.5s");
    EXPECT_EQ(duration_text(milliseconds(250)), "250ms");
    // 1050 / 1000 = 1.05: the zero inside the fraction must stay, while the zeros at its end are
    // dropped.
    EXPECT_EQ(duration_text(microseconds(1050)), "1.05ms");
    EXPECT_EQ(duration_text(microseconds(12)), "12µs");
    EXPECT_EQ(duration_text(nanoseconds(7)), "7ns");
    // One nanosecond above a second needs all nine decimals.
    EXPECT_EQ(duration_text(nanoseconds(1'000'000'001)), "1.000000001s");
}

TEST(Uuid, IsVersionFourInTheUsualForm) {
    auto a = Uuid::random();
    auto b = Uuid::random();
    EXPECT_NE(a, b);
    auto text = a.to_string();
    // 32 hex digits and 4 hyphens make 36 characters. Index 14 opens the third group and holds the
    // version. Index 19 opens the fourth, whose two top bits are 10, so the digit is 8, 9, a or b,
    // in lower case.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
}

}  // namespace
}  // namespace orvane
