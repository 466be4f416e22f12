// Fixture of the document-tool tests: a temporary root the path policy allows, the managed Python runtime built
// from the shipped installer and scripts, a loopback vision model, the documents server over them, and a small
// generator that writes test documents with the system's Python libraries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "documents/documents_server.h"
#include "log/folders.h"
#include "paths/path_policy.h"
#include "python/child_process.h"
#include "python/python_setup.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace documents_test {

namespace fs = std::filesystem;

// Runs `code` with the system Python (the libraries the handler scripts use); `arg` is sys.argv[1].
inline void python(const std::string& code, const std::string& arg) {
    lumora::python::ChildSpec spec;
    spec.program = "/usr/bin/python3";
    spec.arguments = {"-c", code, arg};
    spec.environment = lumora::python::clean_environment({});
    auto ran = lumora::python::run_child(spec, core::CancellationToken::never());
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->exit_code, 0) << ran->errors;
}

// A scanned page: a picture of text and nothing else (no font on the page).
inline void make_scanned_pdf(const fs::path& path) {
    python(R"(
import sys
from PIL import Image, ImageDraw
from reportlab.pdfgen import canvas
image = Image.new('RGB', (600, 200), 'white')
ImageDraw.Draw(image).text((20, 80), 'ACTA DE LA REUNION', fill='black')
image.save(sys.argv[1] + '.png')
page = canvas.Canvas(sys.argv[1], pagesize=(612, 792))
page.drawImage(sys.argv[1] + '.png', 0, 500, 612, 204)
page.showPage()
page.save()
)",
           path.string());
}

// Pages of text: the library writes each page's resources as an indirect object.
inline void make_text_pdf(const fs::path& path, int pages, double width = 612, double height = 792) {
    python("import sys\nfrom reportlab.pdfgen import canvas\n"
           "c = canvas.Canvas(sys.argv[1], pagesize=(" + std::to_string(width) + ", " + std::to_string(height) + "))\n"
           "for i in range(" + std::to_string(pages) + "):\n"
           "    c.drawString(72, 500, 'Página %d del informe' % (i + 1)); c.showPage()\n"
           "c.save()\n",
           path.string());
}

class DocumentsFixture : public ::testing::Test {
protected:
    testing_support::TempDir root{"lumora-docs"};
    testing_support::TempDir data{"lumora-data"};
    std::shared_ptr<lumora::python::PythonRuntimeSlot> slot = std::make_shared<lumora::python::PythonRuntimeSlot>();
    std::shared_ptr<lumora::paths::PathPolicy> policy;
    testing_support::ModelPeer vision_peer;
    std::shared_ptr<lumora::tools::DocumentOperations> server;
    core::CancellationToken token = core::CancellationToken::never();

    void SetUp() override {
        auto runtime = lumora::python::setup_python_runtime(
            {lumora::Folders::installed_resources_dir(), data.path()});
        ASSERT_TRUE(runtime) << runtime.error().message();
        slot->replace(*runtime);
        const fs::path allowed = fs::canonical(root.path());
        policy = std::make_shared<lumora::paths::PathPolicy>(lumora::paths::PathRoots{
            .configured_folders = [allowed] { return std::vector<fs::path>{allowed}; },
            .output_folders = {},
            .protected_folders = {fs::canonical(data.path())},
            .home = {}});
        server = lumora::documents::make_documents_server(options());
    }

    lumora::documents::DocumentsServerOptions options() {
        lumora::documents::DocumentsServerOptions o;
        o.python = slot;
        o.paths.open_for_reading = [policy = policy](std::string_view path) { return policy->open_for_reading(path); };
        o.paths.resolve_for_writing = [policy = policy](std::string_view path) { return policy->resolve(path); };
        o.vision = [this]() -> core::Result<lumora::documents::VisionClient> {
            return lumora::documents::VisionClient{
                std::make_shared<const lumora::llm::ChatCompletionsApi>(
                    vision_peer.url("/v1"), lumora::llm::ChatAuth{lumora::llm::ChatAuth::Bearer{"k"}}, std::nullopt),
                "vision-test"};
        };
        return o;
    }

    std::string path(std::string_view name) const { return (fs::canonical(root.path()) / name).string(); }
};

// The committed fixtures: LibreOffice-made files beside the flat files they were made from.
inline const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures";

inline std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

// A replace_text operation of the Word or the PowerPoint edit.
template <class Operation>
Operation replace_text(std::string find, std::string replace) {
    Operation op;
    op.op_type = "replace_text";
    op.find = std::move(find);
    op.replace = std::move(replace);
    return op;
}
inline constexpr auto word_replace = &replace_text<lumora::tools::DocxEditOperation>;
inline constexpr auto slide_replace = &replace_text<lumora::tools::PptxEditOperation>;

}  // namespace documents_test
