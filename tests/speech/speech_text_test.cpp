// The pure parts of the speech requests: how a long text is cut, how the synthesis document is written (escaping,
// speaking rate), how the recognition reply is read, and which regions may become a host name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "speech/speech_service.h"
#include "speech/speech_to_text.h"
#include "speech/text_to_speech.h"

namespace {

using namespace lumora::speech;

// Checks the pure helpers of speech synthesis and recognition with fixed inputs and exact expected
// outputs, so no request is sent. The helpers are called directly, and each expectation fixes a
// byte count, an escaped string or an error text that callers may see. The recognition cases chain
// two steps, parsing the body and then judging the reply, and a failure in either ends in the same
// result type. This small helper reduces chunks to their byte sizes, so a failed split of a long
// text prints a few numbers instead of thousands of letters.
std::vector<std::size_t> chunk_sizes(const std::vector<std::string>& chunks) {
    std::vector<std::size_t> sizes;
    for (const auto& c : chunks) sizes.push_back(c.size());
    return sizes;
}

// A text of up to 4000 bytes comes back as one chunk with its blanks kept, and an empty text gives
// one empty chunk, not an empty list. The size is tested at exactly 4000 bytes, once with a
// leading blank that counts towards it.
TEST(SpeechSplitText, ShortTextsStayWholeAndUntrimmed) {
    EXPECT_EQ(split_text(""), std::vector<std::string>{""});
    EXPECT_EQ(split_text("  hola  "), std::vector<std::string>{"  hola  "});
    const std::string exact(4000, 'a');
    EXPECT_EQ(split_text(" " + std::string(3999, 'a')), std::vector<std::string>{" " + std::string(3999, 'a')});
    EXPECT_EQ(split_text(exact).size(), 1u);
}

TEST(SpeechSplitText, CutsAfterTheFirstKindOfSeparatorFoundInTheWindow) {
    // A full stop early in the window wins over a question mark later on.
    const std::string early = std::string(1000, 'a') + ". " + std::string(2000, 'b') + "? " + std::string(1000, 'c');
    auto chunks = split_text(early);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], std::string(1000, 'a') + ".");
    EXPECT_EQ(chunks[1], std::string(2000, 'b') + "? " + std::string(1000, 'c'));

    // Without ". ", "? " then "! " then a line feed decide.
    const std::string question = std::string(3000, 'a') + "! x? " + std::string(2000, 'b');
    EXPECT_EQ(split_text(question)[0], std::string(3000, 'a') + "! x?");
    const std::string line = std::string(3000, 'a') + "\n" + std::string(2000, 'b');
    // The line feed itself is dropped, so the first chunk is the 3000 letters alone.
    EXPECT_EQ(split_text(line)[0], std::string(3000, 'a'));

    // No separator at all: cut at 4000 bytes.
    EXPECT_EQ(chunk_sizes(split_text(std::string(4001, 'z'))), (std::vector<std::size_t>{4000, 1}));
    // The window starts afresh after each cut, so 9000 bytes give two full chunks and the
    // remaining 1000.
    EXPECT_EQ(chunk_sizes(split_text(std::string(9000, 'z'))), (std::vector<std::size_t>{4000, 4000, 1000}));
}

TEST(SpeechSplitText, WhiteSpaceAfterACutMakesNoFurtherChunk) {
    // 4012 bytes: the cut after the full stop at byte 3991 leaves 21 blanks, which trim to nothing
    // and must not become an empty chunk to synthesise.
    const std::string text = std::string(3990, 'a') + ". " + std::string(20, ' ');
    EXPECT_EQ(split_text(text), std::vector<std::string>{std::string(3990, 'a') + "."});
}

TEST(SpeechSplitText, NeverSplitsACharacter) {
    // 1999 "é" (2 bytes each) and one more byte: the 4000-byte window would end inside a character.
    std::string text = "x";
    // The leading "x" shifts each two-byte character to an odd offset. The text has 4201 bytes,
    // and byte 4000 is the first half of a character, so the cut steps back to 3999 and leaves
    // 202.
    for (int i = 0; i < 2100; ++i) text += "é";
    auto chunks = split_text(text);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 3999u);
    EXPECT_EQ(chunks[0] + chunks[1], text);
    for (const auto& c : chunks) EXPECT_LE(c.size(), tts_chunk_bytes);
}

TEST(SpeechSynthesisDocument, EscapesTextAndAttributesAndWritesTheRate) {
    // The "&" of an existing "&amp;" is escaped again: input is taken as plain text, never as
    // markup that is already escaped.
    EXPECT_EQ(escape_xml(R"(a<b>&"c"'d' &amp;)"), "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos; &amp;amp;");

    // The rate is the rounded percentage away from normal speed. Halves go to the even number:
    // 1.125 is 12.5 and gives 12, 1.375 is 37.5 and gives 38. A tiny slowdown such as 0.999 rounds
    // to zero but keeps its minus sign.
    const std::pair<float, const char*> rates[] = {{1.0f, "+0%"},   {1.5f, "+50%"},  {0.8f, "-20%"}, {2.0f, "+100%"},
                                                   {0.5f, "-50%"},  {1.125f, "+12%"}, {1.375f, "+38%"}, {0.999f, "-0%"}};
    for (const auto& [speed, rate] : rates) EXPECT_EQ(prosody_rate(speed), rate) << speed;

    // An untouched config supplies the language, voice and normal speed seen in the expected
    // document.
    lumora::config::VoiceConfig voice;
    EXPECT_EQ(ssml_document(voice, "Hola & adiós"),
              "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='es-MX'>\n"
              "  <voice name='es-MX-DaliaNeural'>\n"
              "    <prosody rate='+0%'>Hola &amp; adiós</prosody>\n"
              "  </voice>\n"
              "</speak>");
    // A language or voice name cannot close its attribute and add markup of its own.
    voice.stt_language = "es'><x>";
    voice.tts_voice = "v' a='b";
    const std::string doc = ssml_document(voice, "");
    EXPECT_NE(doc.find("xml:lang='es&apos;&gt;&lt;x&gt;'"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<voice name='v&apos; a=&apos;b'>"), std::string::npos) << doc;
    // Empty text still yields a complete prosody element.
    EXPECT_NE(doc.find("<prosody rate='+0%'></prosody>"), std::string::npos);
}

TEST(SpeechRecognitionReply, ReadsEitherSpellingAndRefusesAmbiguousReplies) {
    // An empty text is a success with nothing recognised, which differs from nullptr, a failure.
    struct Case {
        const char* body;
        const char* text;   // expected text, or nullptr when it fails
        const char* error;  // expected error text
    };
    // The status is compared with its case, so "success" fails and is quoted in the error. NoMatch
    // needs no text, while Success without one is an error. The two spellings name one field, so
    // giving both counts as a duplicate, just like repeating one of them.
    const Case cases[] = {
        {R"({"RecognitionStatus":"Success","DisplayText":"  Hola mundo. ","Offset":1,"Extra":{"a":[1]}})", "  Hola mundo. ", ""},
        {R"( {"recognition_status":"Success","display_text":"hola"} )", "hola", ""},
        {R"({"RecognitionStatus":"NoMatch"})", "", ""},
        {R"({"RecognitionStatus":"NoMatch","DisplayText":null})", "", ""},
        {R"({"RecognitionStatus":"success","DisplayText":"x"})", nullptr, "STT recognition failed: success"},
        {R"({"RecognitionStatus":"InitialSilenceTimeout"})", nullptr, "STT recognition failed: InitialSilenceTimeout"},
        {R"({"RecognitionStatus":"Success"})", nullptr, "No text in STT response"},
        {R"({"DisplayText":"x"})", nullptr, "Missing RecognitionStatus in STT response"},
        {R"({"RecognitionStatus":null})", nullptr, "Missing RecognitionStatus in STT response"},
        {R"({"RecognitionStatus":"Success","DisplayText":"a","display_text":"b"})", nullptr, "error decoding response body"},
        {R"({"RecognitionStatus":"Success","RecognitionStatus":"Success","DisplayText":"a"})", nullptr, "error decoding response body"},
        {R"({"RecognitionStatus":"Success","DisplayText":5})", nullptr, "error decoding response body"},
        {R"(["Success"])", nullptr, "error decoding response body"},
        {R"({"RecognitionStatus":"Success","DisplayText":"a"} x)", nullptr, "error decoding response body"},
        {"", nullptr, "error decoding response body"},
    };
    for (const auto& c : cases) {
        auto reply = parse_stt_response(c.body);
        // Joins both steps: a parse error is passed on unchanged, and only a parsed reply is asked
        // for its text.
        core::Result<std::string> text = reply ? recognised_text(*reply) : core::Result<std::string>(std::unexpected(reply.error()));
        if (c.text != nullptr) {
            ASSERT_TRUE(text) << c.body << ": " << text.error().message();
            EXPECT_EQ(*text, c.text) << c.body;
        } else {
            ASSERT_FALSE(text) << c.body;
            EXPECT_EQ(text.error().message(), c.error) << c.body;
        }
    }
}

TEST(SpeechRegion, OnlyPlainRegionNamesBecomeAHostName) {
    EXPECT_EQ(*regional_base_url("https://{region}.stt.speech.microsoft.com", "eastus"),
              "https://eastus.stt.speech.microsoft.com");
    // A template without the placeholder is used as it stands, less its trailing slash, but the
    // region must still be valid.
    EXPECT_EQ(*regional_base_url("http://127.0.0.1:80/", "westeurope2"), "http://127.0.0.1:80");
    // Lower-case ASCII letters and digits pass above; here an empty name, capitals, blanks, dots,
    // hyphens and other characters are refused.
    for (const char* region : {"", "evil.example/x#", "East US", "eastus.", "eastus@evil", "éast", "a-b"}) {
        auto url = regional_base_url("https://{region}.tts.speech.microsoft.com", region);
        ASSERT_FALSE(url) << region;
        // The refused region is repeated as given, so the empty one leaves the message ending
        // after the colon and blank.
        EXPECT_EQ(url.error().message(), std::string("Invalid speech region: ") + region);
    }
    EXPECT_EQ(percent_encode_query_value("es-MX"), "es-MX");
    // A blank becomes %20, not a plus sign.
    EXPECT_EQ(percent_encode_query_value("es MX&x=1#"), "es%20MX%26x%3D1%23");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    // A code without a known reason is written as the bare number.
    EXPECT_EQ(status_text(599), "599");
}

}  // namespace
