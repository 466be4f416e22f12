// Microsoft 365 synchronisation through the pipeline against a scripted tenant on the loopback Graph peer: the
// first synchronisation of a mailbox of 5,000 messages and of a Teams tenant of 10,000 messages (items per second
// over discovery, processing and storage, and the share of the embedding step), then an incremental run with
// nothing changed (its time and the number of Graph requests it makes). At the scale of a large tenant's chat list
// (10,032 chats), the Graph requests of a Teams run with no change and of one after a single new message.
//
// The embedding generator gives every chunk a fixed vector, so the embedding share is the pipeline's own work
// around the model (chunking, vector and full-text rows), not model inference.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "auth/token_provider.h"
#include "bench_data_dir.h"
#include "bench_main.h"
#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "embeddings/embedding_processor.h"
#include "embeddings/smart_chunker.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/db_pool.h"
#include "store/email_storage.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "store/teams_storage.h"
#include "support/graph_peer.h"
#include "support/m365_peer.h"
#include "support/temp_dir.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/teams_provider.h"

namespace {

using namespace lumora;

// Every byte counts as one token, so a text's token count is its length in bytes and "ó" takes
// two. The benches need no vocabulary file, and the chunker's limits fall on byte positions.
class ByteTokenizer final : public embeddings::ChunkTokenizer {
public:
    std::vector<embeddings::TokenId> encode_ordinary(std::string_view text) const override {
        return {text.begin(), text.end()};
    }
    std::vector<embeddings::TokenId> encode_with_special(std::string_view text) const override {
        return encode_ordinary(text);
    }
    // A token range may start or end inside a multi-byte character. With just the first byte of
    // "ó" the text is not valid UTF-8, and the result is nullopt instead of a broken string.
    std::optional<std::string> decode(std::span<const embeddings::TokenId> tokens) const override {
        std::string text(tokens.begin(), tokens.end());
        if (!core::is_valid_utf8(text)) return std::nullopt;
        return text;
    }
};

// Stands in for the model: one output per input chunk, in the same order, with no failure path and
// no look at the cancellation token.
class FixedGenerator final : public embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                     const core::CancellationToken&) override {
        std::vector<embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            embeddings::Vector v(384, 0.0F);
            // One component is set to 1, so the vector has length 1 and neighbouring chunks
            // differ. The index wraps at the dimension: chunk 5 sets component 5, chunk 389 sets
            // it again.
            v[c.chunk_index % 384] = 1.0F;
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, v});
        }
        return out;
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return embeddings::Vector(384, 0.0F); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view t) override { return embed(t); }
    // Has to agree with the size of the vectors built in embed_batch and embed.
    std::uint64_t dimension() const override { return 384; }
};

// Times are relative to now, so the scripted items stay inside the history window whenever the
// bench runs. Flooring drops the fraction of a second before formatting.
std::string ago(int seconds) {
    const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::seconds(seconds);
    return core::format_rfc3339(t, core::SecondsDigits::Secs, true);
}

// A tenant: 5,000 mails in the four synchronised folders and 10,000 Teams messages in 25 chats and 25 channels.
struct Tenant {
    // Declared before m365, which is built on a reference to it and is destroyed first.
    testing_support::GraphPeer peer;
    testing_support::M365Peer m365{peer};

    Tenant() {
        const char* folders[][2] = {{"inbox", "Inbox"}, {"sent", "Sent Items"}, {"drafts", "Drafts"}, {"archive", "Archive"}};
        for (auto& f : folders) m365.add_folder(f[0], f[1]);
        for (int i = 0; i < 5000; ++i) {
            testing_support::ScriptedMail m;
            m.id = fmt::format("mail-{}", i);
            // The folders take turns: mail 0 goes to the inbox, mail 1 to sent, mail 4 to the
            // inbox again, which gives 1,250 mails to each.
            m.folder_id = folders[i % 4][0];
            m.subject = fmt::format("Informe semanal {} del proyecto", i);
            m.from_name = "Vaz";
            m.from_address = "vaz@example.com";
            m.to = {{"Ana", "ana@example.com"}};
            m.body_html = fmt::format("<html><body><p>Hola,</p><p>Adjunto el estado del proyecto {}: presupuesto, "
                                      "riesgos, próximos pasos y responsables.</p><p>Saludos</p></body></html>", i);
            // Mails are a minute apart. The last is 5,000 minutes old, about three and a half
            // days, well within the 30 days of history that Rig asks for.
            m.received = ago(60 * (i + 1));
            m365.add_mail(std::move(m));
        }
        for (int c = 0; c < 25; ++c) {
            const std::string chat = fmt::format("chat-{}", c);
            m365.add_chat(chat, "group", fmt::format("Equipo {}", c), ago(30), {"Vaz", "Eva", "Zuze"});
            // 25 chats of 200 messages make 5,000; the channels below add 5 teams x 5 channels x
            // 200, another 5,000.
            for (int i = 0; i < 200; ++i) {
                m365.add_chat_message(chat, {fmt::format("{}-m{}", chat, i), "Eva",
                                             fmt::format("<p>Mensaje {} sobre la entrega {}</p>", i, c), ago(60 * (i + 1)),
                                             std::nullopt});
            }
        }
        for (int t = 0; t < 5; ++t) {
            const std::string team = fmt::format("team-{}", t);
            m365.add_team(team, fmt::format("Departamento {}", t));
            for (int ch = 0; ch < 5; ++ch) {
                // The team is part of the channel id, as in "team-2-ch3", because the channel
                // number restarts at 0 in each team and messages are added by channel id alone.
                const std::string channel = fmt::format("{}-ch{}", team, ch);
                m365.add_channel(team, channel, fmt::format("Canal {}", ch));
                for (int i = 0; i < 200; ++i) {
                    m365.add_channel_message(channel, {fmt::format("{}-m{}", channel, i), "Zuze",
                                                       fmt::format("<p>Aviso {} del canal {}</p>", i, channel),
                                                       ago(60 * (i + 1)), std::nullopt});
                }
            }
        }
    }
};

// Built on first use and then shared by the mailbox and Teams benches. Its request log keeps
// growing from one bench to the next, so requests have to be counted as a difference between two
// sizes.
Tenant& tenant() {
    static Tenant t;
    return t;
}

// A pipeline with an empty database of its own. Members are destroyed in reverse order: the
// coordinator's reference goes before the task pool it was given by raw pointer, and the directory
// goes last, after the pool's reference to the database in it.
struct Rig {
    testing_support::TempDir dir{"lumora-m365-bench"};
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(4);
    core::TaskPool tasks{16};
    std::shared_ptr<pipeline::PipelineCoordinator> coordinator;

    // The default peer is evaluated at each call that omits it, so the first such Rig also builds
    // the shared tenant. Callers construct the Rig outside the timed part for that reason too.
    explicit Rig(bool embeddings, testing_support::GraphPeer& peer = tenant().peer, bool teams_channels = true,
                 sync::TeamsListingBounds teams_bounds = {}) {
        store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = *store::DbPool::open(options);
        (void)store::initialize_schema(*pool);
        (void)store::ensure_pipeline_schema(*pool);
        auto registry = std::make_shared<store::StorageRegistry>();
        registry->register_storage_backend(std::make_shared<store::EmailStorage>(pool));
        registry->register_storage_backend(std::make_shared<store::TeamsMessageStorage>(pool));
        registry->register_storage_backend(std::make_shared<store::TeamsChatStorage>(pool));
        auto chunker = std::make_shared<embeddings::SmartChunker>(std::make_shared<ByteTokenizer>());
        embeddings::EmbeddingConfig config;
        config.timeout_ms = 0;
        // The processor receives a separate, empty registry; the three backends registered above
        // go to the coordinator.
        auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
            std::make_shared<store::StorageRegistry>(), pool, chunker, std::make_shared<FixedGenerator>(), blocking, config);
        pipeline::PipelineSettings settings;
        settings.embedding_workers = 2;
        // The one setting that differs between the two rigs of first_sync. The processor is handed
        // over in both cases, so the rest of the set-up stays equal.
        settings.embeddings_enabled = embeddings;
        settings.pending_limit = 20000;
        coordinator = std::make_shared<pipeline::PipelineCoordinator>(pool, registry, processor, &tasks, settings, pool);
        graph::GraphClientOptions graph;
        graph.base_url = peer.base_url();
        auto tokens = std::make_shared<auth::StaticTokenProvider>(peer.token());
        config::EmailSyncConfig mail;
        mail.history_days = 30;
        // Half of the scripted mails, 2,500, lie in drafts and archive, so both are switched on
        // for the run to cover the four folders.
        mail.include_drafts = mail.include_archive = true;
        coordinator->register_provider(std::make_shared<sync::EmailProvider>(tokens, pool, mail, graph));
        config::TeamsSyncConfig teams;
        teams.history_days = 30;
        teams.include_channels = teams_channels;
        coordinator->register_provider(std::make_shared<sync::TeamsProvider>(
            pool, std::make_shared<const graph::GraphClient>(tokens, graph), teams, teams_bounds));
    }

    // Returns the wall-clock seconds of one run. A failed run throws, so it can't pass for a fast
    // one; synced is written after success and may be null.
    double run(sync::IntegrationKind kind, std::uint64_t* synced = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        auto result = coordinator->coordinator_run(kind);
        if (!result) throw std::runtime_error(result.error().chain());
        if (synced) *synced = result->items_synced;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// Each iteration synchronises the same tenant twice, into two empty databases, without and then
// with embeddings. The benchmark's own time covers both runs, while the counters use the separate
// times returned by run().
void first_sync(benchmark::State& state, sync::IntegrationKind kind) {
    for (auto _ : state) {
        state.PauseTiming();
        Rig without(false);
        state.ResumeTiming();
        std::uint64_t synced = 0;
        const double sync_only = without.run(kind, &synced);
        state.PauseTiming();
        Rig with(true);
        state.ResumeTiming();
        const double full = with.run(kind);
        state.counters["items"] = static_cast<double>(synced);
        // With 10,000 items, 4 s without embeddings and 5 s with them, this gives 2,000 items per
        // second, sync_items_per_s is 2,500 and the embedding share is 0.2.
        state.counters["items_per_s"] = synced / full;
        state.counters["sync_items_per_s"] = synced / sync_only;
        // The two runs are timed separately, so noise can make the full one the shorter; the share
        // is then 0, not negative. A full time of 0 also gives 0 instead of a division by zero.
        state.counters["embedding_share"] = full > 0 ? std::max(0.0, (full - sync_only) / full) : 0;
    }
}

void incremental(benchmark::State& state, sync::IntegrationKind kind) {
    Rig rig(true);
    // The first synchronisation happens before the loop, so it is neither timed nor counted and
    // the iterations find the items already stored.
    rig.run(kind);
    for (auto _ : state) {
        const auto before = tenant().peer.requests().size();
        const double seconds = rig.run(kind);
        // Counters are assigned, not added up, so the report shows the last iteration's figures.
        state.counters["ms"] = seconds * 1000;
        state.counters["graph_requests"] = static_cast<double>(tenant().peer.requests().size() - before);
    }
}

// 10,032 chats of one message each, the channels switched off: after the first run, the requests of a run that
// finds nothing changed, and of a run after one new message in one chat (the chat listing, that chat's members and
// its messages, read by discovery and downloaded by processing).
void BM_TeamsManyChatsRequests(benchmark::State& state) {
    testing_support::GraphPeer peer;
    testing_support::M365Peer m365{peer};
    constexpr int chats = 10032;
    for (int c = 0; c < chats; ++c) {
        const std::string chat = fmt::format("many-{}", c);
        m365.add_chat(chat, "oneOnOne", std::nullopt, ago(3600), {"Vaz"});
        m365.add_chat_message(chat, {fmt::format("{}-m0", chat), "Vaz", "<p>Hola</p>", ago(3600), std::nullopt});
    }
    sync::TeamsListingBounds bounds;
    // Must stay above the number of chats scripted above; raise it together with that constant.
    bounds.max_chats = 20000;
    Rig rig(false, peer, false, bounds);
    rig.run(sync::IntegrationKind::Teams);
    int round = 0;
    for (auto _ : state) {
        auto before = peer.requests().size();
        rig.run(sync::IntegrationKind::Teams);
        state.counters["requests_no_change"] = static_cast<double>(peer.requests().size() - before);
        // 977 shares no factor with 10,032, so successive rounds pick different chats: many-0,
        // then many-977. No chat comes up twice before 10,032 rounds.
        const std::string chat = fmt::format("many-{}", (round * 977) % chats);
        // The chat was chosen with the present round; the increment here, after the id has used
        // it, moves on to the next. Round 1 adds "many-977-new1".
        m365.add_chat_message(chat, {fmt::format("{}-new{}", chat, round++), "Eva", "<p>Nuevo</p>", ago(0), std::nullopt});
        // Taken again so that the requests of the unchanged run above are left out.
        before = peer.requests().size();
        std::uint64_t synced = 0;
        rig.run(sync::IntegrationKind::Teams, &synced);
        state.counters["requests_one_new_message"] = static_cast<double>(peer.requests().size() - before);
        state.counters["items_synced"] = static_cast<double>(synced);
    }
}

void BM_FirstSyncMailbox(benchmark::State& s) { first_sync(s, sync::IntegrationKind::Email); }
void BM_FirstSyncTeams(benchmark::State& s) { first_sync(s, sync::IntegrationKind::Teams); }
void BM_IncrementalMailbox(benchmark::State& s) { incremental(s, sync::IntegrationKind::Email); }
void BM_IncrementalTeams(benchmark::State& s) { incremental(s, sync::IntegrationKind::Teams); }

// One iteration already holds two first synchronisations. Real time is used because the pipeline
// works on pool threads, whose CPU time the benchmark thread's clock would not include.
BENCHMARK(BM_FirstSyncMailbox)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstSyncTeams)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IncrementalMailbox)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IncrementalTeams)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TeamsManyChatsRequests)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-m365-bench-data");
    return run_registered_benchmarks(argc, argv);
}
