// pdf_ocr on OneDrive files: by "OneDrive:" path and by the name of an indexed item, against a loopback Graph peer.
#include <fstream>
#include <sstream>

#include "documents_fixture.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "support/graph_peer.h"

namespace documents_test {

namespace {

using testing_support::ScriptedResponse;

// Gives each test a loopback Graph peer and an index database with two items. SCAN1 has a remote
// path and content the peer can serve, while LOOSE has a NULL remote path.
class OneDriveOcr : public DocumentsFixture {
protected:
    testing_support::GraphPeer graph;
    std::shared_ptr<lumora::store::DbPool> pool;

    void SetUp() override {
        DocumentsFixture::SetUp();
        lumora::store::DbPoolOptions db;
        db.database_file = data.path() / "lumora.db";
        pool = lumora::store::init_database(db).value();
        // ASSERT_TRUE leaves SetUp on failure, so the insert below runs only after the schema step
        // succeeded.
        ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
        auto conn = pool->acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute(
            "INSERT INTO onedrive_files (remote_id, name, remote_path, modified_at) VALUES "
            "('SCAN1', 'acta.pdf', '/Documentos/acta.pdf', '2026-01-01T00:00:00Z'), "
            "('LOOSE', 'suelto.pdf', NULL, '2026-01-01T00:00:00Z')"));
        make_scanned_pdf(path("source.pdf"));
        // Binary mode and a copy of the whole stream buffer keep the PDF's bytes exactly as
        // written, including any NUL or line-ending bytes.
        std::ifstream in(path("source.pdf"), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        auto pdf = ScriptedResponse::text(bytes.str());
        pdf.content_type = "application/pdf";
        graph.raw("/me/drive/items/SCAN1/content", pdf);
        vision_peer.answer(ScriptedResponse::json(testing_support::chat_response_body("ACTA DE LA REUNION")));
    }

    // Builds a new server per call. Signed out, no resolver is set here; signed in, the resolver
    // shares the fixture's pool and sends its requests to the loopback peer.
    std::shared_ptr<lumora::tools::DocumentOperations> server_with(bool signed_in) {
        auto o = options();
        if (signed_in) {
            lumora::tools::files::OneDriveAccess access;
            access.pool = pool;
            access.tokens = std::make_shared<lumora::auth::StaticTokenProvider>(graph.token());
            // This local hides the fixture's options() for the rest of the block, so `o` has to be
            // filled before it.
            lumora::graph::GraphClientOptions options;
            options.base_url = graph.base_url();
            access.graph = options;
            access.temp_root = data.path() / "onedrive_cache";
            o.onedrive = std::make_shared<const lumora::tools::files::OneDriveResolver>(std::move(access));
        }
        return lumora::documents::make_documents_server(std::move(o));
    }
    // A folder that was never created counts as empty. The existence test must come first because
    // fs::is_empty throws on a missing path.
    bool cache_is_empty() const {
        const auto cache = data.path() / "onedrive_cache";
        return !fs::exists(cache) || fs::is_empty(cache);
    }
};

TEST_F(OneDriveOcr, AOneDrivePathIsDownloadedTranscribedAndTheCopyDeleted) {
    auto answer = parsed(server_with(true)->pdf_ocr({"OneDrive:/Documentos/acta.pdf", std::nullopt, std::nullopt}, token));
    ASSERT_EQ(answer["type"], "pdf_ocr") << answer.dump();
    EXPECT_EQ(answer["path"], "OneDrive:/Documentos/acta.pdf");
    // The heading names the downloaded copy, item id and name joined by an underscore, whereas the
    // path field repeats the request unchanged.
    EXPECT_TRUE(answer["content"].get<std::string>().starts_with("# OCR: SCAN1_acta.pdf\n\n")) << answer.dump();
    EXPECT_NE(answer["content"].get<std::string>().find("ACTA DE LA REUNION"), std::string::npos);
    EXPECT_TRUE(cache_is_empty());
}

TEST_F(OneDriveOcr, AMissingLocalFileIsLookedUpByItsName) {
    auto server = server_with(true);
    auto answer = parsed(server->pdf_ocr({"acta.pdf", std::nullopt, std::nullopt}, token));
    ASSERT_EQ(answer["type"], "pdf_ocr") << answer.dump();
    EXPECT_EQ(answer["path"], "acta.pdf");
    // An item without a remote path, and a name nobody has, stay the policy's refusal.
    for (const std::string& name : std::vector<std::string>{"suelto.pdf", path("nadie.pdf")}) {
        auto refused = parsed(server->pdf_ocr({name, std::nullopt, std::nullopt}, token));
        EXPECT_EQ(refused["error"], true) << name << refused.dump();
    }
    // Three calls were made but just one reached Graph, the download of acta.pdf. Both refusals
    // were decided without a request.
    EXPECT_EQ(graph.requests().size(), 1u);
    EXPECT_TRUE(cache_is_empty());
}

TEST_F(OneDriveOcr, WithoutSignInOrForAnUnknownItemTheCallFails) {
    auto signed_out = parsed(server_with(false)->pdf_ocr({"OneDrive:/Documentos/acta.pdf", std::nullopt, std::nullopt}, token));
    EXPECT_EQ(signed_out["message"], "OneDrive download not available (not authenticated)");
    auto unknown = parsed(server_with(true)->pdf_ocr({"OneDrive:/Documentos/otra.pdf", std::nullopt, std::nullopt}, token));
    EXPECT_EQ(unknown["message"], "OneDrive file not found: /Documentos/otra.pdf");
    // One peer serves both servers, so this covers both failures: neither the missing sign-in nor
    // the unindexed path leads to a request.
    EXPECT_TRUE(graph.requests().empty());
}

}  // namespace

}  // namespace documents_test
