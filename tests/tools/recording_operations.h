// Recording fakes of every tool server's operations: each call is recorded (tool name, the decoded request in its
// JSON form, the thread kind) and answered with a fixed text naming the tool.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/concurrency/blocking_pool.h"
#include "core/json/record.h"
#include "tools/internal_servers.h"

namespace tools_test {

// Supplies doubles that stand behind the tool layer, so tests can see what reached an operation
// without doing real work. The two macros generate overrides that append to the CallLog held by
// Recording and answer with a fixed text, while video requests and log lines have recorders of
// their own. AllServers owns one double of each kind and lends them out through handles(); a test
// runs a tool and then reads the records back through the pointers it kept. parse dereferences its
// result at once, so it must be given valid JSON.
inline core::Json parse(std::string_view text) { return *core::json::parse_value(text); }

// The macros fill this by position, so the order of the fields matters: tool, request, thread
// flag.
struct RecordedCall {
    std::string tool;
    std::string request;  // the request's JSON form, or "" for a tool without arguments
    // Taken inside the operation itself, so it describes the thread that ran the call, not the one
    // that reads the log.
    bool on_blocking_pool = false;
};

// Operations may run on a pool thread while the test thread reads, so both sides take the mutex.
// Entries stand in the order in which calls got the lock.
class CallLog {
public:
    void add(RecordedCall call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so the caller can walk it while further calls are being
    // added.
    std::vector<RecordedCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Mutable because calls() is const and still has to lock.
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
};

// The method name is also the recorded tool name and the end of the answer: read_file logs
// "read_file" and returns "ok:read_file". Request is written without its namespace, which the
// macro adds. The override keyword turns a signature that no longer matches the interface into a
// compile error.
#define RECORD_OP(Request, name)                                                                         \
    std::string name(const lumora::tools::Request& request, const core::CancellationToken&) override { \
        log->add({#name, core::json::write_record(request), core::BlockingPool::on_blocking_thread()});  \
        return "ok:" #name;                                                                              \
    }
// For operations that take just the cancellation token; the request is logged as an empty string.
#define RECORD_PLAIN_OP(name)                                                        \
    std::string name(const core::CancellationToken&) override {                    \
        log->add({#name, "", core::BlockingPool::on_blocking_thread()});            \
        return "ok:" #name;                                                          \
    }

// Each double starts with a log of its own, so calls to one server do not show up in another's.
// Copies of a double share the log through the pointer.
struct Recording {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
};

struct RecordingDocuments : Recording, lumora::tools::DocumentOperations {
    RECORD_OP(ExcelCreateRequest, excel_create)
    RECORD_OP(ExcelReadRequest, excel_read)
    RECORD_OP(ExcelEditRequest, excel_edit)
    RECORD_OP(ExcelFindRequest, excel_find)
    RECORD_OP(DocxCreateRequest, docx_create)
    RECORD_OP(DocxReadRequest, docx_read)
    RECORD_OP(DocxTableReadRequest, docx_table_read)
    RECORD_OP(DocxEditRequest, docx_edit)
    RECORD_OP(PptxCreateRequest, pptx_create)
    RECORD_OP(PptxReadRequest, pptx_read)
    RECORD_OP(PptxEditRequest, pptx_edit)
    RECORD_OP(PdfReadRequest, pdf_read)
    RECORD_OP(PdfMergeRequest, pdf_merge)
    RECORD_OP(PdfExtractPagesRequest, pdf_extract_pages)
    RECORD_OP(PdfRotateRequest, pdf_rotate)
    RECORD_OP(PdfDeletePagesRequest, pdf_delete_pages)
    RECORD_OP(PdfReorderRequest, pdf_reorder)
    RECORD_OP(PdfOcrRequest, pdf_ocr)
    RECORD_OP(DocxExtractImagesRequest, docx_extract_images)
    RECORD_OP(DescribeDocumentRequest, describe_document)
};

// Calendar, mail, message and note calls go to one log, so their order relative to each other can
// be checked.
struct RecordingIntegrations : Recording, lumora::tools::IntegrationOperations {
    RECORD_OP(SearchCalendarRequest, search_calendar)
    RECORD_OP(GetEventDetailsRequest, get_event_details)
    RECORD_OP(ListMeetingTranscriptsRequest, list_meeting_transcripts)
    RECORD_OP(GetMeetingTranscriptSegmentRequest, get_meeting_transcript_segment)
    RECORD_OP(SearchMeetingTranscriptRequest, search_meeting_transcript)
    RECORD_OP(SearchEmailsRequest, search_emails)
    RECORD_OP(GetEmailContentRequest, get_email_content)
    RECORD_OP(SearchMessagesRequest, search_messages)
    RECORD_OP(GetMessageContentRequest, get_message_content)
    RECORD_OP(SearchNotesRequest, search_notes)
    RECORD_OP(GetNoteContentRequest, get_note_content)
    RECORD_OP(SyncIntegrationRequest, sync_integration)
};

struct RecordingOrgNav : Recording, lumora::tools::OrgNavOperations {
    RECORD_PLAIN_OP(get_my_profile)
    RECORD_PLAIN_OP(get_my_manager)
    RECORD_PLAIN_OP(get_my_direct_reports)
    RECORD_OP(GetUserProfileRequest, get_user_profile)
    RECORD_OP(SearchPeopleRequest, search_people)
};

struct RecordingFiles : Recording, lumora::tools::FilesOperations {
    RECORD_OP(SearchFilesRequest, search_files)
    RECORD_OP(ReadFileRequest, read_file)
    RECORD_OP(GetFileInfoRequest, get_file_info)
    RECORD_OP(ListRecentFilesRequest, list_recent_files)
    RECORD_OP(ListFolderContentsRequest, list_folder_contents)
    RECORD_PLAIN_OP(get_statistics)
};

struct RecordingFilesystem : Recording, lumora::tools::FilesystemOperations {
    RECORD_OP(FsWriteFileRequest, fs_write_file)
    RECORD_OP(FsEditFileRequest, fs_edit_file)
};

// No command is run; the answer is "ok:shell_exec" whatever the request holds.
struct RecordingShell : Recording, lumora::tools::ShellExecOperations {
    RECORD_OP(ShellExecRequest, shell_exec)
};

struct RecordingScheduler : Recording, lumora::tools::SchedulerOperations {
    RECORD_OP(SchedulerCreateRequest, scheduler_create)
    RECORD_PLAIN_OP(scheduler_list)
    RECORD_OP(SchedulerUpdateRequest, scheduler_update)
    RECORD_OP(SchedulerDeleteRequest, scheduler_delete)
    RECORD_OP(SchedulerSetEnabledRequest, scheduler_set_enabled)
};

// Nothing goes out to the network, so a test sees the decoded query or address exactly as the tool
// layer passed it.
struct RecordingWeb : Recording, lumora::tools::WebSearchOperations {
    RECORD_OP(SearchWebRequest, search_web)
    RECORD_OP(ScrapeUrlRequest, scrape_url)
};

struct RecordingImages : Recording, lumora::tools::ImageGenOperations {
    RECORD_OP(GenerateImageRequest, generate_image)
    RECORD_OP(EditImageRequest, edit_image)
};

#undef RECORD_OP
#undef RECORD_PLAIN_OP

// Answers every video with two saved paths, or with `failure` when set; records the bodies it was given.
struct RecordingVideo : lumora::tools::VideoGeneration {
    // Has no lock, unlike CallLog, so read it on the calling thread or after the call has ended.
    std::vector<lumora::tools::VideoCreateBody> bodies;
    // Stays in force for later calls until it is reset.
    std::optional<std::string> failure;
    lumora::tools::VideoGenerationOutcome generate_video(const lumora::tools::VideoCreateBody& body,
                                                         const core::CancellationToken&) override {
        // Recorded before the failure check, so a failed generation still leaves its body behind.
        bodies.push_back(body);
        if (failure) return *failure;
        // The type returned selects the outcome: a string is a failure, a list of paths is a
        // success.
        return std::vector<std::string>{"/v/one.mp4", "/v/two.mp4"};
    }
};

// Log lines as "LEVEL module: message".
struct RecordedLog {
    // Lines and mutex are held by shared pointer so that a sink can outlive its RecordedLog, as
    // happens with RecordedLog{}.sink().
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    lumora::tools::ToolLog sink() const {
        // The closure copies the two pointers and does not capture this.
        return [lines = lines, mutex = mutex](std::string_view level, std::string_view module, std::string_view message) {
            std::lock_guard lock(*mutex);
            // The views are copied into a string of their own, since they need not stay valid
            // after the call.
            lines->push_back(std::string(level) + " " + std::string(module) + ": " + std::string(message));
        };
    }
    // Empties the record as it returns it, so each take() shows just the lines logged since the
    // one before. It can be const because it changes what the pointer refers to, not the pointer.
    std::vector<std::string> take() const {
        std::lock_guard lock(*mutex);
        return std::exchange(*lines, {});
    }
};

// Every internal server with recording operations.
struct AllServers {
    // The members keep their concrete types so that a test can reach the log or the recorded
    // bodies; handles() passes them on as the interfaces.
    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
    std::shared_ptr<RecordingFilesystem> filesystem = std::make_shared<RecordingFilesystem>();
    std::shared_ptr<RecordingDocuments> documents = std::make_shared<RecordingDocuments>();
    std::shared_ptr<RecordingIntegrations> integrations = std::make_shared<RecordingIntegrations>();
    std::shared_ptr<RecordingOrgNav> orgnav = std::make_shared<RecordingOrgNav>();
    std::shared_ptr<RecordingWeb> web = std::make_shared<RecordingWeb>();
    std::shared_ptr<RecordingImages> images = std::make_shared<RecordingImages>();
    std::shared_ptr<RecordingVideo> video = std::make_shared<RecordingVideo>();
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();

    lumora::tools::InternalServerHandles handles(core::Executor* blocking_pool, lumora::tools::ToolLog log) const {
        lumora::tools::InternalServerHandles h;
        h.files = files;
        h.filesystem = filesystem;
        h.documents = documents;
        h.integrations = integrations;
        h.orgnav = orgnav;
        h.websearch = web;
        h.imagegen = images;
        h.videogen = video;
        h.shellexec = shell;
        h.scheduler = scheduler;
        // A plain pointer that shares no ownership, unlike the doubles, so the caller's pool must
        // outlive the servers built from these handles.
        h.blocking_pool = blocking_pool;
        h.log = std::move(log);
        return h;
    }
};

}  // namespace tools_test
