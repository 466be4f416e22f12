// The document tools read the file the policy opened and checked, not whatever its name leads to afterwards: here
// the name is swapped for a hard link to the program's key right after the check, as a racing program could.
#include <unistd.h>

#include <cstdio>

#include "documents_fixture.h"

namespace documents_test {
namespace {

using namespace lumora::tools;
using testing_support::ScriptedResponse;

constexpr std::string_view kKey = "clave-privada-0123456789abcdef\n";

class OpenedFile : public DocumentsFixture {
protected:
    void SetUp() override {
        DocumentsFixture::SetUp();
        ASSERT_TRUE(testing_support::write_file(data.path() / "protection.key", std::string(kKey)));
        auto o = options();
        o.paths.open_for_reading = [this](std::string_view requested) {
            auto opened = policy->open_for_reading(requested);
            if (opened) swap_for_key(fs::path(requested));
            return opened;
        };
        server = lumora::documents::make_documents_server(std::move(o));
    }

    // Puts a second name of the key in the place of `name`.
    void swap_for_key(const fs::path& name) {
        const fs::path link = name.parent_path() / ".swap";
        ASSERT_EQ(::link((data.path() / "protection.key").c_str(), link.c_str()), 0);
        ASSERT_EQ(std::rename(link.c_str(), name.c_str()), 0);
        ++swaps;
    }

    int swaps = 0;
};

TEST_F(OpenedFile, InProcessToolsReadTheCheckedFile) {
    testing_support::write_file(path("notas.txt"), "uno\ndos\ntres\n");
    auto described = parsed(server->describe_document({path("notas.txt")}, token));
    EXPECT_EQ(described["line_count"], 3) << described.dump();
    EXPECT_EQ(described["file_size"], 13);
    EXPECT_EQ(described["path"], path("notas.txt"));

    ASSERT_EQ(parsed(server->docx_create(
                  {path("sin_fotos.docx"), std::nullopt,
                   core::Json::array({{{"type", "paragraph"}, {"text", "Sin imágenes"}}})},
                  token))["success"],
              true);
    auto images = parsed(server->docx_extract_images({path("sin_fotos.docx"), std::nullopt, std::nullopt}, token));
    EXPECT_EQ(images["message"], "No images found in this document") << images.dump();

    make_scanned_pdf(path("scan.pdf"));
    vision_peer.answer(ScriptedResponse::json(testing_support::chat_response_body("ACTA DE LA REUNION")));
    auto ocr = parsed(server->pdf_ocr({path("scan.pdf"), std::nullopt, std::nullopt}, token));
    ASSERT_EQ(ocr["type"], "pdf_ocr") << ocr.dump();
    EXPECT_NE(ocr["content"].get<std::string>().find("# OCR: scan.pdf\n"), std::string::npos);
    EXPECT_NE(ocr["content"].get<std::string>().find("ACTA DE LA REUNION"), std::string::npos);
    EXPECT_EQ(swaps, 3);
}

// A script reads a private copy of the opened file; the paths in its answer are the file's own, also where the
// folder's name needs escaping in JSON.
TEST_F(OpenedFile, ScriptsReadACopyOfTheCheckedFileAndAnswerWithItsOwnPath) {
    const std::string document = path("carpeta \"ñ\"/informe.docx");
    ASSERT_EQ(parsed(server->docx_create(
                  {document, std::nullopt, core::Json::array({{{"type", "paragraph"}, {"text", "Texto propio"}}})},
                  token))["success"],
              true);
    const std::string answer = server->docx_read({document, std::nullopt, std::nullopt}, token);
    auto read = parsed(answer);
    ASSERT_EQ(read["total_elements"], 1) << answer;
    EXPECT_EQ(read["elements"][0]["text"], "Texto propio");
    EXPECT_EQ(read["path"], document);
    EXPECT_EQ(answer.find("lumora-read-"), std::string::npos) << answer;
    EXPECT_EQ(swaps, 1);
}

}  // namespace
}  // namespace documents_test
