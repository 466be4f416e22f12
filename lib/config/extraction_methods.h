// The identifiers of how a file's text was obtained. Text extraction writes them into every extracted document
// (its `method` and the metadata comment); the local-files index stores them in `files.excerpt_method` and the
// stores compare with them, so they live here, below both.
//
// Thread-safety: constants only.
#pragma once

#include <string_view>

namespace lumora::extraction_method {

// Documents extracted normally.
inline constexpr std::string_view plain_text = "plain-text-v2";
inline constexpr std::string_view csv = "csv-extractor-v2";
inline constexpr std::string_view spreadsheet = "spreadsheet-extractor-v2";
inline constexpr std::string_view json = "json-extractor-v2";
inline constexpr std::string_view xml = "xml-extractor-v2";
inline constexpr std::string_view yaml = "yaml-extractor-v2";
inline constexpr std::string_view html = "html-extractor-v2";
inline constexpr std::string_view docx = "native-docx-v2";
inline constexpr std::string_view pptx = "native-pptx-v2";
inline constexpr std::string_view pdf = "pdfium-v2";
inline constexpr std::string_view pdf_fallback = "pdf-fallback-v2";

// Stand-ins for content that was not extracted (metadata-fallback documents).
inline constexpr std::string_view pdf_image_only = "pdf-image-only";
inline constexpr std::string_view pptx_graphics_only = "pptx-graphics-only";
inline constexpr std::string_view unsupported_format = "unsupported-format";
inline constexpr std::string_view doc_binary_unsupported = "doc-binary-unsupported";
inline constexpr std::string_view ppt_binary_unsupported = "ppt-binary-unsupported";
inline constexpr std::string_view csv_empty = "csv-empty";
inline constexpr std::string_view pptx_no_slides = "pptx-no-slides";
inline constexpr std::string_view spreadsheet_empty = "spreadsheet-empty";

// A PDF whose reader crashed or hung, and one that no reader could open.
inline constexpr std::string_view pdf_crashed = "pdf-crashed";
inline constexpr std::string_view pdf_unreadable = "pdf-unreadable";

// A file left unread on purpose (over its folder's size limit): this prefix, then why ("skipped: File too large:
// …"). The reason is what the files screen shows, and discovery compares it to decide whether to look again.
inline constexpr std::string_view skipped_prefix = "skipped: ";

}  // namespace lumora::extraction_method
