// The mirror's stored forms of a message: the body as text, the preview cut by characters, the window's start,
// and the web-link check used before a stored link reaches the browser.
#include <gtest/gtest.h>

#include <string>

#include "mail/mail_live.h"
#include "mail/mail_mirror.h"

namespace {

using namespace lumora;

// The content type is matched exactly: only lower-case "html" turns the body into text. The loop
// at the end shows that "HTML", "text" and an empty type leave the body as it came, tags included.
TEST(MailMirrorTest, BodiesBecomeTextOnlyWhenGraphSaysHtml) {
    graph::MailDetail detail;
    detail.body_content = "<p>Hola <b>mundo</b></p>";
    detail.body_content_type = "html";
    EXPECT_EQ(mail::stored_body_text(detail), "Hola mundo");
    // Long lines are broken between words at 80 columns (characters, not bytes); a longer word stays whole.
    std::string sentence;
    // Thirty words of three characters and four bytes each. Twenty of them with 19 spaces take 79
    // columns and a 21st would need 83, so the first line holds 20 words and the second the other
    // 10. Counted in bytes, the break would come after 16 words.
    for (int i = 0; i < 30; ++i) sentence += "año ";
    // The run of 90 x's is wider than a line but has no space to break at, so it stands alone and
    // "fin" moves to the next line.
    detail.body_content = "<p>" + sentence + "</p><p>" + std::string(90, 'x') + " fin</p>";
    std::string first_line;
    for (int i = 0; i < 20; ++i) first_line += i ? " año" : "año";
    std::string second_line;
    for (int i = 0; i < 10; ++i) second_line += i ? " año" : "año";
    EXPECT_EQ(mail::stored_body_text(detail), first_line + "\n" + second_line + "\n" + std::string(90, 'x') + "\nfin");
    detail.body_content = "<p>Hola <b>mundo</b></p>";
    for (const char* other : {"HTML", "text", ""}) {
        detail.body_content_type = other;
        EXPECT_EQ(mail::stored_body_text(detail), "<p>Hola <b>mundo</b></p>") << other;
    }
}

TEST(MailMirrorTest, ThePreviewIsCutByCharactersNeverInsideOne) {
    struct Case {
        std::string body;
        std::string preview;
    };
    const std::string two_byte = "ñ";
    std::string many_ene;
    for (int i = 0; i < 150; ++i) many_ene += two_byte;  // 300 bytes, 150 characters
    std::string long_ene;
    // 250 characters are 500 bytes. The expected preview is the first 200 characters, 400 bytes,
    // so the cut falls between two letters and the result stays valid UTF-8.
    for (int i = 0; i < 250; ++i) long_ene += two_byte;
    std::string first_200;
    for (int i = 0; i < 200; ++i) first_200 += two_byte;
    const Case cases[] = {
        {"", ""},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(200, 'a')},
        {many_ene, many_ene},
        {long_ene, first_200},
    };
    for (const auto& c : cases) EXPECT_EQ(mail::stored_preview(c.body), c.preview) << c.body.size();
}

// 1,700,000,000 is 2023-11-14T22:13:20Z. Whole days are taken off and the time of day stays, so
// the window does not begin at midnight.
TEST(MailMirrorTest, TheWindowStartsWholeDaysBeforeNow) {
    EXPECT_EQ(mail::history_window_start(1'700'000'000, 30), "2023-10-15T22:13:20Z");
    EXPECT_EQ(mail::history_window_start(1'700'000'000, 1), "2023-11-13T22:13:20Z");
}

// Scheme and host match in any letter case and a bare host without a path is enough. The host must
// match as a whole: a longer name that begins with it, the name inside a path, user info before
// it, a port after it, a backslash or a line break each make the link refused.
TEST(MailMirrorTest, OnlyHttpsOutlookAddressesCountAsWebLinks) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://outlook.office.com/mail/inbox/id/AAMk", true},
        {"https://outlook.office365.com/owa/?ItemID=AAMk%3D&exvsurl=1", true},
        {"HTTPS://Outlook.Live.com/mail/0/", true},
        {"https://outlook.office.com", true},
        {"http://outlook.office.com/mail", false},
        {"https://outlook.office.com.example.org/mail", false},
        {"https://evil.example/outlook.office.com", false},
        {"https://a@outlook.office.com/mail", false},
        {"https://outlook.office.com:8443/mail", false},
        {"https://outlook.office.com/mail\n--flag", false},
        {"https://outlook.office.com\\@evil.example/", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mail::is_outlook_web_link(c.url), c.accepted) << c.url;
}

}  // namespace
