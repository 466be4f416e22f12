// The pace of one extraction in the helper process. A reader that learns how much work a file holds (the pages
// of a PDF) reports it, and the helper's time limits stretch to match: a long document read without a token
// budget is given time for all its pages, a read with a budget only for the pages the budget can take, and
// neither for more pages than the bytes its pages are drawn from can hold (a small file declaring thousands of
// pages; a file padded with bytes no page uses). Between
// pages the reader asks whether a limit has passed anyway, and then finishes with the text it has so far, which
// is worth more than no text at all. Outside a paced extraction (the program's own threads) nothing stops.
//
// Thread-safety: one paced extraction per process at a time (the helper serves one file after another); the
// reader's calls come from the thread that began it.
#pragma once

#include <cstdint>
#include <functional>

#include "extract/extraction_limits.h"

namespace lumora::extract {

// The pages of work a read of `pages` pages with the token budget `max_tokens` (0: none) is given time for, when
// its pages are drawn from `content_bytes` bytes: never more than those bytes can hold
// (`limits.bytes_per_paced_page`), however many pages the file declares. The helper counts the bytes its pages
// use; the program's wait for it bounds the helper's claim by the file's size as well.
std::uint64_t paced_work_pages(std::uint64_t pages, std::uint64_t max_tokens, std::uint64_t content_bytes,
                               const ExtractionLimits& limits);

// Starts pacing the extraction at hand: the wall-clock budget of `limits` runs from now. With `limit_cpu`, the
// process's CPU limit is set from `limits.helper_cpu_seconds` too; once it passes, a reader that reported its
// work is asked to stop and has as many CPU seconds again to finish, any other extraction ends the process.
// `on_work` hears the work pages a reader reports (the helper passes them on to the program, whose wait for the
// answer stretches likewise).
void begin_paced_extraction(const ExtractionLimits& limits, std::uint64_t max_tokens, bool limit_cpu,
                            std::function<void(std::uint64_t work_pages)> on_work = {});
void end_paced_extraction();

// A reader's report of the pages the file declares, and of the bytes those pages are drawn from.
void report_extraction_pages(std::uint64_t pages, std::uint64_t content_bytes);
// Whether the reader should finish now with what it has read (a time limit passed).
bool extraction_stop_requested();

}  // namespace lumora::extract
