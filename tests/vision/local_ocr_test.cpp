/*
 * Runs PDF OCR on a one-page scanned document with the local engine, first with its model files
 * present and then with one removed, and checks the JSON answer in both cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "documents/documents_fixture.h"
#include "documents/pdf_ocr.h"
#include "vision_fixtures.h"

namespace {

using namespace lumora;
using testing_support::TempDir;

TEST(LocalOcr, TheLocalModelReadsScannedPagesWhenItLoads) {
    TempDir dir;
    const auto pdf = dir / "scan.pdf";
    documents_test::make_scanned_pdf(pdf);
    const auto models = dir / "models";
    vision_test::assemble_models(models);
    // The folder is handed over as a callable returning a Result, so it is looked up when OCR
    // wants it. The path is captured by value and does not depend on the local variable.
    const documents::LocalVisionFolder local = [models]() -> core::Result<std::filesystem::path> { return models; };

    auto answer = nlohmann::json::parse(documents::run_pdf_ocr({pdf.string(), std::nullopt, std::nullopt}, pdf, {},
                                                               core::CancellationToken::never(), local));
    ASSERT_EQ(answer["type"], "pdf_ocr") << answer.dump();
    EXPECT_EQ(answer["content"], "# OCR: scan.pdf\n\n*Páginas 1-1 de 1 total (motor: Phi-3-Vision)*\n"
                                 "\n---\n\n## Página 1\n\nHola mundoñ<|endoftext|>\n");

    // Without the model files and without a cloud client there is no engine.
    std::filesystem::remove(models / "tokenizer.json");
    // The same call now gives a message and no content: one missing file rules the local engine
    // out, and the text points to the cloud.
    answer = nlohmann::json::parse(documents::run_pdf_ocr({pdf.string(), std::nullopt, std::nullopt}, pdf, {},
                                                          core::CancellationToken::never(), local));
    EXPECT_EQ(answer["message"], "No vision client available. Please log in to use cloud OCR.") << answer.dump();
}

}  // namespace
