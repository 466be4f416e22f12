// Small files made by the extraction tests themselves: zip packages (Office documents), hand-written PDFs and
// plain files, written into a temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumora::extract::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

void write_file(const std::filesystem::path& path, std::string_view bytes);
// A zip archive of the given entries, in order, deflated.
void write_zip(const std::filesystem::path& path, const Entries& entries);

// A minimal Word package whose body holds `body_xml` (the children of w:body).
Entries docx_entries(const std::string& body_xml, const std::string& core_xml = "",
                     const std::string& rels_xml = "");
// A PDF of the given page texts (an empty text makes a page without text); `info` holds Info entries written as
// given (e.g. "/Title (Hola)").
std::string make_pdf(const std::vector<std::string>& pages, const std::string& info = "");
// A PDF of `pages` pages that all draw the one content stream `stream` (written once, unfiltered); with
// `padding_bytes`, also an object of that many random bytes (padding) that nothing refers to, or, with
// `padding_named`, that every page names among its resources (as a picture and as a form) but never draws.
std::string make_shared_stream_pdf(std::size_t pages, const std::string& stream, std::size_t padding_bytes = 0,
                                   bool padding_named = false);
// A content stream of about `bytes` bytes that costs a reader time to draw and holds one line of text: short
// line segments at changing places.
std::string heavy_content_stream(std::size_t bytes);

}  // namespace lumora::extract::testing
