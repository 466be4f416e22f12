/*
 * Gives the Microsoft 365 tests a new database with its schema and storages, a small scripted
 * tenant, and builders for providers and a pipeline coordinator that talk to the loopback peer.
 * SetUp has to run first, because the builders and SQL helpers use the pool and registry it
 * creates. Embedding is replaced by a tokenizer that works on bytes and a generator that returns
 * one fixed vector, so chunking and indexing run with predictable results. After a run, the SQL
 * helpers let a test read single values and check that the rows and their stored chunks agree.
 */
#include "m365_fixture.h"

#include <fmt/format.h>

#include "auth/token_provider.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "embeddings/smart_chunker.h"
#include "store/email_storage.h"
#include "store/indexer_columns.h"
#include "store/onedrive_storage.h"
#include "store/onenote_storage.h"
#include "store/schema.h"
#include "store/teams_storage.h"

namespace m365_test {

using namespace lumora;

// One token for each byte, so token counts equal byte lengths: "é" in UTF-8 counts as two.
std::vector<embeddings::TokenId> ByteTokenizer::encode_ordinary(std::string_view text) const {
    return {text.begin(), text.end()};
}
std::vector<embeddings::TokenId> ByteTokenizer::encode_with_special(std::string_view text) const {
    return encode_ordinary(text);
}
// Tokens that cut through a character, such as the first of the two bytes of "é", give no text, so
// a caller has to cope with a chunk boundary in the middle of a character.
std::optional<std::string> ByteTokenizer::decode(std::span<const embeddings::TokenId> tokens) const {
    std::string text(tokens.begin(), tokens.end());
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
}

core::Result<std::vector<embeddings::EmbeddedChunk>> FixedGenerator::embed_batch(
    const std::vector<embeddings::TextChunk>& chunks, const core::CancellationToken&) {
    // Counted before the hook runs, so the hook sees a number that includes the current batch. The
    // hook comes before any vector is made, which lets a test change something while a batch is
    // under way. The cancellation token is ignored here.
    ++calls;
    if (before_batch) before_batch();
    std::vector<embeddings::EmbeddedChunk> out;
    for (const auto& c : chunks) {
        // Every text gets the same vector of length 1, so any two texts compare as identical.
        // Tests can check which chunks are stored, but not how results rank by meaning.
        embeddings::Vector v(384, 0.0F);
        v[0] = 1.0F;
        out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, v});
    }
    return out;
}
// Leaves the call counter and the hook alone, so the counter stands for batches only.
core::Result<embeddings::Vector> FixedGenerator::embed(std::string_view) {
    embeddings::Vector v(384, 0.0F);
    v[0] = 1.0F;
    return v;
}
core::Result<embeddings::Vector> FixedGenerator::embed_cancellable(std::string_view text) { return embed(text); }

// Counts back from the present in days of exactly 24 hours. The seconds set apart items of the
// same day, a larger number being older: 1 day and 30 seconds means 86,430 seconds ago.
std::string days_ago_text(int days_ago, int seconds) {
    const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                   std::chrono::days(days_ago) - std::chrono::seconds(seconds);
    return core::format_rfc3339(t, core::SecondsDigits::Secs, true);
}

void M365Test::SetUp() {
    store::DbPoolOptions options;
    options.database_file = dir_.path() / "lumora.db";
    options.acquire_timeout = std::chrono::seconds(10);
    auto pool = store::DbPool::open(options);
    // Fatal, as the pool is taken out of the result on the next line. GoogleTest does not run the
    // test's body after a fatal failure in SetUp.
    ASSERT_TRUE(pool) << pool.error().chain();
    pool_ = *pool;
    ASSERT_TRUE(store::initialize_schema(*pool_));
    ASSERT_TRUE(store::ensure_pipeline_schema(*pool_));
    // One backend for each of the five tables that index_faults checks.
    registry_ = std::make_shared<store::StorageRegistry>();
    registry_->register_storage_backend(std::make_shared<store::EmailStorage>(pool_));
    registry_->register_storage_backend(std::make_shared<store::TeamsMessageStorage>(pool_));
    registry_->register_storage_backend(std::make_shared<store::TeamsChatStorage>(pool_));
    registry_->register_storage_backend(std::make_shared<store::OneNoteStorage>(pool_));
    registry_->register_storage_backend(std::make_shared<store::OneDriveStorage>(pool_));
    tenant_.add_folder("inbox-id", "Bandeja de entrada");
    tenant_.add_folder("sent-id", "Sent Items");
    tenant_.add_folder("junk-id", "Junk Email");
}

graph::GraphClientOptions M365Test::graph_options() const {
    graph::GraphClientOptions options;
    options.base_url = peer_.base_url();
    // Without retries a scripted error reaches the provider at once, and the number of requests
    // the peer sees stays predictable. Each call returns a new object, so a test can change its
    // copy without touching other providers.
    options.retry.max_retries = 0;
    options.http.with_total_timeout(std::chrono::seconds(30));
    return options;
}

std::shared_ptr<sync::EmailProvider> M365Test::email_provider(config::EmailSyncConfig config) {
    return std::make_shared<sync::EmailProvider>(std::make_shared<auth::StaticTokenProvider>(peer_.token()), pool_,
                                                 config, graph_options());
}

std::shared_ptr<sync::TeamsProvider> M365Test::teams_provider(config::TeamsSyncConfig config,
                                                              sync::TeamsListingBounds bounds, sync::RunOwner owner,
                                                              std::size_t max_listing_pages) {
    auto options = graph_options();
    // Set before the client is built, because the client takes its options at construction and is
    // const from then on.
    options.max_listing_pages = max_listing_pages;
    auto graph = std::make_shared<const graph::GraphClient>(std::make_shared<auth::StaticTokenProvider>(peer_.token()),
                                                            options);
    return std::make_shared<sync::TeamsProvider>(pool_, graph, config, bounds, owner);
}

// No provider is registered here; the caller does that before it starts a run. The coordinator
// receives the filled registry and the processor a new, empty one. The task member is passed as a
// plain pointer, so the coordinator must not outlive the fixture.
std::shared_ptr<pipeline::PipelineCoordinator> M365Test::coordinator(pipeline::PipelineSettings settings) {
    auto chunker = std::make_shared<embeddings::SmartChunker>(std::make_shared<ByteTokenizer>());
    embeddings::EmbeddingConfig config;
    config.timeout_ms = 0;
    auto processor = std::make_shared<embeddings::EmbeddingProcessor>(std::make_shared<store::StorageRegistry>(), pool_,
                                                                      chunker, generator_, blocking_, config);
    return std::make_shared<pipeline::PipelineCoordinator>(pool_, registry_, processor, &tasks_, settings, pool_);
}

// Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. A failed query
// gives -1, which cannot be mistaken for a count of 0.
std::int64_t M365Test::scalar(std::string_view sql) {
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection);
    auto value = (*connection)->fetch_int(sql);
    EXPECT_TRUE(value) << sql << ": " << (value ? "" : value.error().message());
    return value.value_or(-1);
}

// The query has to name its column v, as in "SELECT subject AS v". No row, a null and an empty
// text all come back as "", so a test that must tell them apart needs scalar with a count.
std::string M365Test::text(std::string_view sql) {
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection);
    auto row = (*connection)->fetch_optional(sql);
    EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error().message());
    if (!row || !*row) return {};
    return (**row).get<std::optional<std::string>>("v").value_or(std::nullopt).value_or("");
}

// An empty result means that rows and chunks agree in both directions. If an email is deleted but
// its two chunks stay, the line reads "emails: 0 marked embedded without chunks, 2 chunks without
// a row".
std::string M365Test::index_faults() {
    std::string faults;
    // Each table goes with the source_type its chunks are stored under. A wrong pairing would look
    // up the wrong chunks and report faults that do not exist.
    for (auto [table, type] : {std::pair{"emails", "Email"}, {"teams_messages", "TeamsMessage"},
                               {"teams_chats", "TeamsChat"}, {"onenote_pages", "OneNotePage"},
                               {"onedrive_files", "OneDriveFile"}}) {
        const auto marked = scalar(fmt::format(
            "SELECT COUNT(*) FROM {} t WHERE t.has_embeddings = 1 AND NOT EXISTS (SELECT 1 FROM unified_embeddings e "
            "WHERE e.source_type = '{}' AND e.local_id = t.rowid)",
            table, type));
        const auto orphans = scalar(fmt::format(
            "SELECT COUNT(*) FROM unified_embeddings e WHERE e.source_type = '{}' AND NOT EXISTS (SELECT 1 FROM {} t "
            "WHERE t.rowid = e.local_id)",
            type, table));
        // Compared with zero and not "greater than", so the -1 of a failed query is reported too.
        if (marked != 0 || orphans != 0) {
            faults += fmt::format("{}: {} marked embedded without chunks, {} chunks without a row\n", table, marked,
                                  orphans);
        }
    }
    return faults;
}

// A failure here ends this function and marks the test as failed, but the calling test goes on
// with its next line.
void M365Test::run(std::string_view sql) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto done = (*connection)->execute(sql);
    ASSERT_TRUE(done) << done.error().chain();
}

testing_support::ScriptedMail M365Test::mail(std::string id, int days_ago, std::string folder) {
    testing_support::ScriptedMail m;
    // The id is moved from here, so the lines below have to read m.id and not the parameter.
    m.id = std::move(id);
    m.folder_id = std::move(folder);
    m.subject = "Asunto " + m.id;
    m.from_name = "Vaz";
    m.from_address = "vaz@example.com";
    // One recipient has a semicolon inside the name and the other has no name at all, so code that
    // joins or splits recipients meets both.
    m.to = {{"Ana; jefa", "ana@example.com"}, {"", "bo@example.com"}};
    m.body_html = "<p>Presupuesto del proyecto " + m.id + "</p>";
    m.received = days_ago_text(days_ago);
    return m;
}

}  // namespace m365_test
