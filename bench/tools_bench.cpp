// The tool hub's per-run and per-call costs: building the full tool list with schemas for a run (cold: schemas
// generated on a fresh thread; cached: the thread's schemas reused) and the routing overhead of one call to a tool
// that does nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/concurrency/blocking_pool.h"
#include "core/json/reader.h"
#include "tools/internal_servers.h"

namespace bench_tools {

using namespace lumora::tools;
using Token = core::CancellationToken;

// Each use defines one operation that ignores its request and returns an empty string, leaving
// only the hub's own work to measure. `override` makes the build fail if the interface's signature
// changes.
#define NOOP(Request, name) \
    std::string name(const Request&, const Token&) override { return {}; }
// The same for operations that take no request, only the cancellation token.
#define NOOP_PLAIN(name) \
    std::string name(const Token&) override { return {}; }

// Like the structs below, it has to cover each pure virtual operation of its interface; one left
// out would make the type abstract, and make_shared in build() would not compile.
struct NoDocuments : DocumentOperations {
    NOOP(ExcelCreateRequest, excel_create) NOOP(ExcelReadRequest, excel_read) NOOP(ExcelEditRequest, excel_edit)
    NOOP(ExcelFindRequest, excel_find) NOOP(DocxCreateRequest, docx_create) NOOP(DocxReadRequest, docx_read)
    NOOP(DocxTableReadRequest, docx_table_read) NOOP(DocxEditRequest, docx_edit) NOOP(PptxCreateRequest, pptx_create)
    NOOP(PptxReadRequest, pptx_read) NOOP(PptxEditRequest, pptx_edit) NOOP(PdfReadRequest, pdf_read)
    NOOP(PdfMergeRequest, pdf_merge) NOOP(PdfExtractPagesRequest, pdf_extract_pages) NOOP(PdfRotateRequest, pdf_rotate)
    NOOP(PdfDeletePagesRequest, pdf_delete_pages) NOOP(PdfReorderRequest, pdf_reorder) NOOP(PdfOcrRequest, pdf_ocr)
    NOOP(DocxExtractImagesRequest, docx_extract_images) NOOP(DescribeDocumentRequest, describe_document)
};
struct NoIntegrations : IntegrationOperations {
    NOOP(SearchCalendarRequest, search_calendar) NOOP(GetEventDetailsRequest, get_event_details)
    NOOP(ListMeetingTranscriptsRequest, list_meeting_transcripts)
    NOOP(GetMeetingTranscriptSegmentRequest, get_meeting_transcript_segment)
    NOOP(SearchMeetingTranscriptRequest, search_meeting_transcript) NOOP(SearchEmailsRequest, search_emails)
    NOOP(GetEmailContentRequest, get_email_content) NOOP(SearchMessagesRequest, search_messages)
    NOOP(GetMessageContentRequest, get_message_content) NOOP(SearchNotesRequest, search_notes)
    NOOP(GetNoteContentRequest, get_note_content) NOOP(SyncIntegrationRequest, sync_integration)
};
struct NoOrgNav : OrgNavOperations {
    NOOP_PLAIN(get_my_profile) NOOP_PLAIN(get_my_manager) NOOP_PLAIN(get_my_direct_reports)
    NOOP(GetUserProfileRequest, get_user_profile) NOOP(SearchPeopleRequest, search_people)
};
struct NoFiles : FilesOperations {
    NOOP(SearchFilesRequest, search_files) NOOP(ReadFileRequest, read_file) NOOP(GetFileInfoRequest, get_file_info)
    NOOP(ListRecentFilesRequest, list_recent_files) NOOP(ListFolderContentsRequest, list_folder_contents)
    NOOP_PLAIN(get_statistics)
};
struct NoFilesystem : FilesystemOperations {
    NOOP(FsWriteFileRequest, fs_write_file) NOOP(FsEditFileRequest, fs_edit_file)
};
// No process is started, so the command text in the shell benchmark is never run.
struct NoShell : ShellExecOperations {
    NOOP(ShellExecRequest, shell_exec)
};
struct NoScheduler : SchedulerOperations {
    NOOP(SchedulerCreateRequest, scheduler_create) NOOP_PLAIN(scheduler_list)
    NOOP(SchedulerUpdateRequest, scheduler_update) NOOP(SchedulerDeleteRequest, scheduler_delete)
    NOOP(SchedulerSetEnabledRequest, scheduler_set_enabled)
};
struct NoWeb : WebSearchOperations {
    NOOP(SearchWebRequest, search_web) NOOP(ScrapeUrlRequest, scrape_url)
};
struct NoImages : ImageGenOperations {
    NOOP(GenerateImageRequest, generate_image) NOOP(EditImageRequest, edit_image)
};
// Written out by hand because its result is an outcome type and not the string that the macros
// return.
struct NoVideo : VideoGeneration {
    VideoGenerationOutcome generate_video(const VideoCreateBody&, const Token&) override {
        return std::vector<std::string>{};
    }
};
#undef NOOP
#undef NOOP_PLAIN

// One pool of two threads serves every set of servers. Being static, it outlives the servers that
// receive its address, and its threads are not started again in each timed build.
core::BlockingPool& pool() {
    static core::BlockingPool blocking(2);
    return blocking;
}

// Makes new handles and new servers on each call. Schemas are cached per thread, so the cost
// depends on whether the calling thread has built before.
std::shared_ptr<const InternalServers> build() {
    InternalServerHandles h;
    h.files = std::make_shared<NoFiles>();
    h.filesystem = std::make_shared<NoFilesystem>();
    h.documents = std::make_shared<NoDocuments>();
    h.integrations = std::make_shared<NoIntegrations>();
    h.orgnav = std::make_shared<NoOrgNav>();
    h.websearch = std::make_shared<NoWeb>();
    h.imagegen = std::make_shared<NoImages>();
    h.videogen = std::make_shared<NoVideo>();
    h.shellexec = std::make_shared<NoShell>();
    h.scheduler = std::make_shared<NoScheduler>();
    h.blocking_pool = &pool();
    // Discards its messages, so no log output enters the timings.
    h.log = [](std::string_view, std::string_view, std::string_view) {};
    // Each switch is passed as on, so the list is measured with these features enabled.
    return build_internal_servers(h, std::make_shared<FeatureSwitches>(EnabledFeatures{true, true, true, true, true, true}));
}

// Reference: starting and joining the thread that the cold case needs.
void BM_ThreadStartReference(benchmark::State& state) {
    // Subtract this from the cold figure to get the cost of the schemas and the list. The join
    // belongs in the loop because the cold case waits for its thread too.
    for (auto _ : state) {
        // The memory barrier gives the thread a body that the optimiser will not treat as empty.
        std::thread worker([] { benchmark::ClobberMemory(); });
        worker.join();
    }
}
BENCHMARK(BM_ThreadStartReference)->Unit(benchmark::kMicrosecond);

// A fresh thread has no cached schemas: every request type's schema is generated.
void BM_ToolListCold(benchmark::State& state) {
    for (auto _ : state) {
        // Both the build and the listing run inside the new thread; building on the benchmark's
        // own thread would reuse its cache after the first iteration. The library's CPU column
        // counts the benchmark's thread by default, so the elapsed time is the one to read here.
        std::thread worker([] {
            auto servers = build();
            auto tools = collect_mcp_tools(*servers);
            benchmark::DoNotOptimize(tools.data());
        });
        worker.join();
    }
}
BENCHMARK(BM_ToolListCold)->Unit(benchmark::kMicrosecond);

// Servers built on a thread whose schemas are cached, then the list for one run.
void BM_ToolListCachedSchemas(benchmark::State& state) {
    // The result is dropped: this call only fills the thread's schema cache, so the first timed
    // iteration is not a cold one.
    build();
    for (auto _ : state) {
        auto servers = build();
        auto tools = collect_mcp_tools(*servers);
        benchmark::DoNotOptimize(tools.data());
    }
}
BENCHMARK(BM_ToolListCachedSchemas)->Unit(benchmark::kMicrosecond);

// What every run pays: the list of 56 descriptors from the registry built at start-up.
void BM_ToolListPerRun(benchmark::State& state) {
    // Built once outside the loop, so unlike the benchmark above it times only collecting the
    // descriptors.
    auto servers = build();
    for (auto _ : state) {
        auto tools = collect_mcp_tools(*servers);
        benchmark::DoNotOptimize(tools.data());
    }
}
BENCHMARK(BM_ToolListPerRun)->Unit(benchmark::kMicrosecond);

// The servers, the parsed arguments and the token are prepared before the loop, leaving the
// routing as the timed part. `arguments` must be valid JSON, because the parse result is
// dereferenced without a check.
void route(benchmark::State& state, const char* name, const char* arguments) {
    auto servers = build();
    const core::Json args = *core::json::parse_value(arguments);
    // A token that is never cancelled, so no call ends early.
    const auto never = Token::never();
    for (auto _ : state) {
        auto text = route_tool_call(*servers, name, args, never);
        benchmark::DoNotOptimize(text.data());
    }
}
// The baseline: this operation takes no request, so there are no fields to convert.
void BM_RouteNoArguments(benchmark::State& state) { route(state, "get_my_profile", "{}"); }
// Its operation takes a SearchPeopleRequest, so the gap to the baseline is mainly the cost of
// turning two JSON fields into that struct.
void BM_RouteSmallRequest(benchmark::State& state) { route(state, "search_people", R"({"query":"ana","limit":5})"); }
// The operation returns at once, so the excess over the small request shows the price of handing a
// call to another thread and waiting for it.
void BM_RouteBlockingPool(benchmark::State& state) { route(state, "shell_exec", R"({"command":"true"})"); }
BENCHMARK(BM_RouteNoArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteSmallRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteBlockingPool)->Unit(benchmark::kMicrosecond);

}  // namespace bench_tools

// Expands to a definition of `main`, so it has to stand outside the namespace.
BENCHMARK_MAIN();
