// The paths a file dialog answers with are reported before the page receives them; other operations pass through.
#include <gtest/gtest.h>

#include "host/chosen_paths.h"

namespace {

using lumora::host::IpcReply;

class ScriptedPlatform final : public lumora::host::PlatformOperations {
public:
    bool call(std::string_view, std::string_view, const core::Json&, lumora::host::ReplyFn reply) override {
        reply(answer);
        return true;
    }
    IpcReply answer;
};

TEST(ChosenPaths, DialogAnswersAreReportedAndPassedOn) {
    ScriptedPlatform inner;
    std::vector<std::string> chosen;
    lumora::host::ChosenPathsPlatform platform(inner, [&](const std::vector<std::string>& paths) {
        chosen.insert(chosen.end(), paths.begin(), paths.end());
    });
    struct Case {
        std::string plugin, operation;
        IpcReply answer;
        std::vector<std::string> reported;
    };
    const std::vector<Case> cases = {
        {"dialog", "open", IpcReply::success_text(R"(["/a/uno.pdf","/b/dos.png"])"), {"/a/uno.pdf", "/b/dos.png"}},
        {"dialog", "save", IpcReply::success_text(R"("/c/copia.png")"), {"/c/copia.png"}},
        {"dialog", "open", IpcReply::success_text("null"), {}},
        {"dialog", "open", IpcReply::failure("cancelado"), {}},
        {"dialog", "message", IpcReply::success_text(R"("/no/es/ruta")"), {}},
        {"opener", "open_url", IpcReply::success_text(R"("/x")"), {}},
    };
    for (const auto& c : cases) {
        chosen.clear();
        inner.answer = c.answer;
        IpcReply received;
        ASSERT_TRUE(platform.call(c.plugin, c.operation, core::Json::object(), [&](IpcReply r) { received = r; }));
        EXPECT_EQ(chosen, c.reported) << c.plugin << "|" << c.operation;
        EXPECT_EQ(received.envelope(), c.answer.envelope());
    }
}

}  // namespace
