/*
 * Takes an item's text through chunking, embedding and storage, by two routes that meet in
 * `store_item`. A single job goes through `process_embedding_job`, where one time limit starts
 * before chunking and `run` does the three steps. A batch caller runs `prepare` per item and then
 * `embed_and_store`, where the limit covers just the generator call and vectors find their item by
 * position alone. Both routes end in `replace_item_rows`, the one place here that writes rows,
 * inside one transaction. Cancellation and time limits act up to the end of embedding; the store
 * phase takes no token, so it runs to its end once begun.
 */
#include "embeddings/embedding_processor.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "log/logger.h"
#include "store/bulk_removal.h"
#include "store/cjk_grams.h"
#include "store/embedding_error.h"
#include "store/embedding_rows.h"
#include "store/fts_heads.h"
#include "store/table_storage.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace lumora::embeddings {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time can't make a duration negative or wrap the
// unsigned result. Fractions are cut: 1.9 ms reads as 1.
std::uint64_t ms_since(Clock::time_point from) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// Shared between the waiting caller and the pool task through a shared_ptr, because a cancelled
// caller may return while the task still runs; whichever finishes last frees it. `result` is empty
// until the task has finished, and `mutex` guards it.
struct ChunkSlot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<core::Result<std::vector<TextChunk>>> result;
};

// The chunker on the blocking pool; the wait wakes on `token`.
core::Result<std::vector<TextChunk>> chunk_on_pool(core::BlockingPool& blocking,
                                                   std::shared_ptr<const SmartChunker> chunker, std::string text,
                                                   store::SourceType type, const core::CancellationToken& token) {
    // A pool thread does the chunking itself: if it queued the work and waited, pool threads could
    // all end up waiting for tasks that have no thread left to run on.
    if (core::BlockingPool::on_blocking_thread()) return chunker->smart_chunk(text, type);
    auto slot = std::make_shared<ChunkSlot>();
    // The task owns its text and shares the chunker and slot, so nothing it touches belongs to the
    // caller's stack. Cancelling ends the wait, not the task: the chunker runs on and its result
    // is dropped with the slot.
    auto spawned = blocking.spawn([slot, chunker, text = std::move(text), type]() {
        core::Result<std::vector<TextChunk>> result;
        try {
            result = chunker->smart_chunk(text, type);
        } catch (const std::exception& error) {
            // An exception becomes an error value here, since the waiter is woken by a filled slot
            // and would otherwise wait on until its token was cancelled.
            result = core::fail(store::embedding_model_error(error.what()));
        }
        std::lock_guard lock(slot->mutex);
        slot->result.emplace(std::move(result));
        slot->done.notify_all();
    });
    if (!spawned) return core::fail(store::embedding_model_error(spawned.error().message()));
    // The callback takes the mutex before it notifies, so the wake-up can't fall between the
    // waiter's check of the condition and its going to sleep, where it would be lost.
    auto registration = token.on_cancel([slot] {
        std::lock_guard lock(slot->mutex);
        slot->done.notify_all();
    });
    // Declared after `registration`, so on return the mutex is released before the registration is
    // destroyed.
    std::unique_lock lock(slot->mutex);
    slot->done.wait(lock, [&] { return slot->result.has_value() || token.is_cancelled(); });
    // The result is looked at before the cancellation: when both arrive together, the finished
    // chunks are returned.
    if (!slot->result) return core::fail(store::embedding_cancelled());
    return std::move(*slot->result);
}

// A job time limit (0 = none): cancels a child token when it runs out, which every step watches; the outcome then
// reads as Timeout.
class TimeLimit {
public:
    // With no limit the caller's own token is used and no thread starts. Otherwise the work
    // watches a child token, so running out of time cancels this job without cancelling the
    // caller's token, and the two causes can be told apart afterwards.
    TimeLimit(const core::CancellationToken& token, std::uint64_t limit_ms)
        : token_(limit_ms == 0 ? token : token.child()) {
        if (limit_ms == 0) return;
        watchdog_ = std::jthread([child = token_, limit_ms, this](std::stop_token stop) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            // The predicate is never true, so the wait ends in just two ways: the deadline passes
            // or `stop` is requested. The second test separates them, so work that ends in time
            // isn't marked as timed out.
            if (!wake.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested()) {
                // The flag is set before the cancel, so code that sees the child cancelled by the
                // watchdog can already read the reason.
                timed_out_.store(true);
                child.cancel();
            }
        });
    }
    ~TimeLimit() { stop(); }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    // Joins the watchdog, so after this returns `timed_out_` can no longer change; callers stop
    // first and read the flag second. Calling it again, as the destructor does, has no effect.
    void stop() {
        if (!watchdog_.joinable()) return;
        watchdog_.request_stop();
        watchdog_.join();
    }
    const core::CancellationToken& token() const { return token_; }
    const std::atomic<bool>& timed_out() const { return timed_out_; }

private:
    core::CancellationToken token_;
    std::atomic<bool> timed_out_{false};
    // Kept last, so the thread starts after the members it uses exist and would be joined before
    // they go. It holds `this`, which is why the class can't be copied.
    std::jthread watchdog_;
};

}  // namespace

// Reads the exponent bit by bit, squaring `base` for each bit. For 5 (binary 101) the low bit
// makes result 2, base goes 4 then 16, and the high bit gives 2 * 16 = 32. The largest exponent
// that fits is 63; from 64 on the product wraps to 0.
std::uint64_t pow2(std::uint32_t exponent) {
    std::uint64_t result = 1, base = 2;
    while (exponent > 0) {
        if (exponent & 1U) result *= base;
        base *= base;
        exponent >>= 1U;
    }
    return result;
}

// `timeout_ms_` starts from the configuration but is a separate cell: `set_timeout_ms` changes it
// for limits started later, while `config_` stays as it was given.
EmbeddingProcessor::EmbeddingProcessor(std::shared_ptr<store::StorageRegistry> registry,
                                       std::shared_ptr<store::DbPool> pool, std::shared_ptr<const SmartChunker> chunker,
                                       std::shared_ptr<EmbeddingGenerator> generator,
                                       std::shared_ptr<core::BlockingPool> blocking, EmbeddingConfig config)
    : registry_(std::move(registry)),
      pool_(std::move(pool)),
      chunker_(std::move(chunker)),
      generator_(std::move(generator)),
      blocking_(std::move(blocking)),
      config_(config),
      timeout_ms_(config.timeout_ms) {}

core::Result<EmbeddingResult> EmbeddingProcessor::embed_content_immediately(std::string content_id, std::string text,
                                                                            std::int64_t local_id,
                                                                            store::SourceType type) const {
    const store::EmbeddingJob job{std::move(content_id), "", std::move(text), local_id, 100, type};
    return process_embedding_job(job, core::CancellationToken());
}

core::Result<EmbeddingResult> EmbeddingProcessor::embed_stored_content(const store::StoredContent& content,
                                                                       const store::StorageRegistry& rows) const {
    auto job = store::embedding_job_from(content);
    job.priority = 100;
    return process_embedding_job(job, core::CancellationToken(), &rows);
}

core::Result<EmbeddingResult> EmbeddingProcessor::process_embedding_job(const store::EmbeddingJob& job,
                                                                        const core::CancellationToken& token,
                                                                        const store::StorageRegistry* rows) const {
    TimeLimit limit(token, timeout_ms_.load());
    auto result = run(job, limit.token(), limit.timed_out(), rows);
    // Stopped before the flag is read, so a deadline that passes at this moment can't change the
    // answer halfway.
    limit.stop();
    // Just failures turn into Timeout. A job whose rows were committed stays a success even if the
    // limit ran out during the store phase, and a cancellation by the caller takes precedence over
    // the timeout.
    if (!result && limit.timed_out().load() && !token.is_cancelled()) {
        return core::fail(store::embedding_timeout(job.content_id));
    }
    return result;
}

core::Result<PreparedItem> EmbeddingProcessor::prepare(const store::EmbeddingJob& job,
                                                       const core::CancellationToken& token) const {
    PreparedItem item;
    item.job = &job;
    // Taken before chunking, so the total time covers it. For a batched item it also covers the
    // waiting for the other items in the shared call.
    item.started = Clock::now();
    item.chunks = TRY(chunk_on_pool(*blocking_, chunker_, job.text, job.source_type, token));
    // Recorded before the cut: a text that gives 42 chunks under a limit of 30 reports 42 while 30
    // are embedded.
    item.chunk_count = item.chunks.size();
    if (item.chunks.size() > config_.max_chunks) {
        log::debug("embedding_processor", fmt::format("content={} keeps {} of {} chunks", job.content_id.size(),
                                                      config_.max_chunks, item.chunks.size()));
        item.chunks.resize(config_.max_chunks);
    }
    return item;
}

core::Result<std::vector<core::Result<EmbeddingResult>>> EmbeddingProcessor::embed_and_store(
    std::span<const PreparedItem> items, const core::CancellationToken& token,
    const store::StorageRegistry* rows) const {
    // Must come before the call below, which names the first item in its timeout error.
    if (items.empty()) return std::vector<core::Result<EmbeddingResult>>{};
    std::vector<TextChunk> all;
    // Copied in item order, which is what `store_items` relies on to give the vectors back. The
    // items keep their own chunks, needed later for the split and the token count.
    for (const auto& item : items) all.insert(all.end(), item.chunks.begin(), item.chunks.end());
    const auto embed_started = Clock::now();
    auto embedded = TRY(embed_chunks(all, items.front().job->content_id, token));
    return store_items(items, std::move(embedded), ms_since(embed_started), rows);
}

core::Result<std::vector<EmbeddedChunk>> EmbeddingProcessor::embed_chunks(const std::vector<TextChunk>& chunks,
                                                                          const std::string& content_id,
                                                                          const core::CancellationToken& token) const {
    if (token.is_cancelled()) return core::fail(store::embedding_cancelled());
    TimeLimit limit(token, timeout_ms_.load());
    auto embedded = generator_->embed_batch(chunks, limit.token());
    limit.stop();
    // Checked even when the generator succeeded, so an answer that came after the deadline is
    // dropped and nothing of it is stored.
    if (limit.timed_out().load() && !token.is_cancelled()) return core::fail(store::embedding_timeout(content_id));
    if (!embedded) return core::fail(std::move(embedded.error()));
    // Vectors are handed out by position, so a short answer would give one item another's vectors.
    if (embedded->size() != chunks.size()) {
        return core::fail(store::embedding_model_error(
            fmt::format("the model gave {} embeddings for {} chunks", embedded->size(), chunks.size())));
    }
    return embedded;
}

std::vector<core::Result<EmbeddingResult>> EmbeddingProcessor::store_items(std::span<const PreparedItem> items,
                                                                           std::vector<EmbeddedChunk> embedded,
                                                                           std::uint64_t embed_ms,
                                                                           const store::StorageRegistry* rows) const {
    std::vector<core::Result<EmbeddingResult>> results;
    std::size_t from = 0;
    std::vector<EmbeddedChunk> own;
    for (const auto& item : items) {
        // Each item takes the next `chunks.size()` entries: items of 2 and 3 chunks get [0, 2) and
        // [2, 5). `embedded` must therefore hold exactly one entry per chunk across the items, as
        // `embed_chunks` ensures. An item without chunks takes an empty range and still goes to
        // the store phase, where its old rows are removed.
        own.assign(std::make_move_iterator(embedded.begin() + static_cast<std::ptrdiff_t>(from)),
                   std::make_move_iterator(embedded.begin() + static_cast<std::ptrdiff_t>(from + item.chunks.size())));
        from += item.chunks.size();
        // An item's error is collected, not returned, so the items after it are still stored.
        // `embed_ms` is the time of the whole shared call, the same for each item.
        results.push_back(store_item(item, own, embed_ms, rows));
    }
    return results;
}

core::Result<EmbeddingResult> EmbeddingProcessor::run(const store::EmbeddingJob& job,
                                                      const core::CancellationToken& token,
                                                      const std::atomic<bool>& timed_out,
                                                      const store::StorageRegistry* rows) const {
    const auto item = TRY(prepare(job, token));
    const auto embed_started = Clock::now();
    auto embedded = TRY(generator_->embed_batch(item.chunks, token));
    const std::uint64_t embed_ms = ms_since(embed_started);
    // The last point where the limit can stop the job: a model call that finished despite the
    // cancelled token is refused here, before the store phase begins.
    if (timed_out.load()) return core::fail(store::embedding_timeout(job.content_id));
    return store_item(item, embedded, embed_ms, rows);
}

core::Result<EmbeddingResult> EmbeddingProcessor::store_item(const PreparedItem& item,
                                                             const std::vector<EmbeddedChunk>& embedded,
                                                             std::uint64_t embed_ms,
                                                             const store::StorageRegistry* rows) const {
    const auto& job = *item.job;
    const auto store_started = Clock::now();
    const auto backend = rows ? rows->find_storage_backend(job.source_type) : nullptr;
    MarkIfCurrent mark;
    // Captures by reference, which holds because the mark runs within the `replace_item_rows` call
    // below and is not kept after it.
    if (backend) mark = [&](store::Connection& c) { return backend->mark_embedded_if_current(c, job); };
    const bool written =
        TRY(replace_item_rows(*pool_, job.content_id, job.source_type, job.local_id, embedded, config_.dimension, mark));
    const std::uint64_t store_ms = ms_since(store_started);
    const std::uint64_t total_ms = ms_since(item.started);
    if (!written) {
        log::info("embedding_processor",
                  fmt::format("{} {} changed while it was embedded; its new text is embedded next round",
                              store::source_type_name(job.source_type), job.local_id));
    }
    log::debug("embedding_processor",
               fmt::format("content={}chars chunks={} | embed={}ms store={}ms total={}ms", job.text.size(),
                           embedded.size(), embed_ms, store_ms, total_ms));
    std::uint64_t tokens = 0;
    // Sums the chunks kept after the cut. Tokens shared by overlapping chunks count once per
    // chunk: ranges 0-450 and 400-850 give 900.
    for (const auto& chunk : item.chunks) tokens += chunk.end_token - chunk.start_token;
    return EmbeddingResult{job.content_id, job.local_id, item.chunk_count, tokens, total_ms, job.source_type, !written};
}

core::Result<std::string> basis_of_read_value(store::DbPool& pool, store::SourceType type, std::int64_t local_id,
                                              const std::string& key, std::string_view holds_sql,
                                              std::string_view read_value) {
    auto connection = TRY(store::database_result(pool.acquire()));
    // The basis has to be read before the value is checked. A rewrite between the two reads then
    // makes the check fail; in the opposite order, the old text could be paired with the basis of
    // the new one.
    auto basis = TRY(store::database_result(store::current_basis(*connection, type, local_id, key)));
    if (basis.empty()) return basis;
    const auto holds =
        TRY(store::database_result(connection->fetch_int(holds_sql, {local_id, std::string(read_value)})));
    if (holds == 0) return std::string();
    return basis;
}

core::Result<bool> replace_item_rows(store::DbPool& pool, const std::string& content_id, store::SourceType type,
                                     std::int64_t local_id, const std::vector<EmbeddedChunk>& chunks,
                                     std::uint64_t dimension, const MarkIfCurrent& mark) {
    for (const auto& chunk : chunks) {
        // Checked before a connection is taken, so one bad vector refuses the whole item and its
        // old rows stay. The configured dimension must also equal the store's own, or an item with
        // chunks is refused however well-formed its vectors are.
        if (!is_storable_vector(chunk.embedding, dimension) || dimension != store::embedding_dimension) {
            return core::fail(store::embedding_storage_error(fmt::format(
                "vec0 serialize: embedding of {} values is not {} finite numbers", chunk.embedding.size(),
                store::embedding_dimension)));
        }
    }
    const std::string type_text(store::source_type_name(type));
    auto connection = TRY(store::database_result(pool.acquire()));
    // An immediate transaction takes SQLite's write lock at the start, so no other writer can
    // change the item's row between the mark and the commit, or take the chunk ids chosen below.
    auto transaction = TRY(store::database_result(connection->begin_immediate()));
    // The mark first: a row rewritten since its text was read keeps its chunks and its pending state (the
    // transaction rolls back untouched), and a kept row is never left marked without the chunks of its text.
    if (mark && !TRY(store::database_result(mark(*connection)))) return false;
    // The old rows go inside this transaction: vector and full-text rows by chunk id, then the chunks.
    auto old = TRY(store::database_result(connection->fetch_all(
        "SELECT id FROM unified_embeddings WHERE content_id = ? AND source_type = ?", {content_id, type_text})));
    // Collected before the chunk rows are deleted, since those rows are what links the item to its
    // vector and full-text rows.
    std::vector<std::int64_t> old_ids;
    for (const auto& row : old) old_ids.push_back(std::get<std::int64_t>(row.at(0)));
    TRY(store::database_result(store::delete_vector_and_text_rows(*connection, old_ids)));
    TRY(store::database_result(connection->execute(
        "DELETE FROM unified_embeddings WHERE content_id = ? AND source_type = ?", {content_id, type_text})));
    // Ids are given here, not left to SQLite: a removal under way may have taken the highest ones.
    std::int64_t next_id = TRY(store::database_result(store::next_chunk_id(*connection)));
    for (const auto& chunk : chunks) {
        const auto blob = store::vector_to_blob(chunk.embedding);
        // One id ties together the rows a chunk has in the different tables. If the next free id
        // is 101, three chunks get 101, 102 and 103.
        const std::int64_t id = next_id++;
        TRY(store::database_result(connection->execute(
            "INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, chunk_text, "
            "start_token, end_token, section_title, page_number, vector) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, content_id, type_text, static_cast<std::int64_t>(local_id), static_cast<std::int64_t>(chunk.chunk_index),
             chunk.text, static_cast<std::int64_t>(chunk.start_token), static_cast<std::int64_t>(chunk.end_token),
             chunk.section_title, chunk.page_number, blob})));
        TRY(store::database_result(connection->execute(
            "INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
            {id, store::vector_to_json(chunk.embedding), type_text})));
        TRY(store::database_result(store::put_vector_signs(*connection, id, chunk.embedding, type_text)));
        TRY(store::database_result(connection->execute(
            "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) "
            "VALUES (?, ?, ?, ?, ?)",
            {id, chunk.text, content_id, type_text, chunk.section_title})));
        TRY(store::database_result(store::note_fts_rows(*connection, std::span(&id, 1), store::FtsRowChange::Written)));
        TRY(store::database_result(store::put_cjk_grams(*connection, id, chunk.text, chunk.section_title)));
    }
    // Until this succeeds nothing is visible to other connections. An error on any earlier step
    // leaves through TRY and rolls back, which restores the old rows and undoes the mark too.
    TRY(store::database_result(transaction.commit()));
    return true;
}

}  // namespace lumora::embeddings
