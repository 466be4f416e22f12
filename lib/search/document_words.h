// A file's words as a person reads them, out of its indexed text: the text the index holds of a file starts with
// the frame the program and the extractors put there (for a OneDrive file the lines naming it, "Archivo: …" and
// "Ubicacion: OneDrive…"; the extractors' metadata comment, their heading block under the file's name up to its
// "---" line, the document's properties and their section headings, the first page's heading; for a web page its
// title's heading, its "## Metadata" and its "## Contenido" heading). The frame is told by where it was put, at
// the start of the whole text, never by what a line looks like: a chunk or snippet cut further on is the document's
// own text, whatever it holds.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::search {

// The file a text was indexed from: its name, and for a OneDrive file its path in the drive.
struct IndexedFile {
    std::string_view name;
    std::optional<std::string_view> remote_path;
};

// Where the document's words start in the file's whole indexed text (0 when the text starts in no frame).
std::size_t document_words_start(std::string_view indexed, const IndexedFile& file);

// The document's words of the file's whole indexed text.
std::string document_words(std::string_view indexed, const IndexedFile& file);

// The document's words of one stored chunk of the file's whole indexed text `indexed` (a chunk may have had its
// line breaks folded into spaces, and a search snippet may end in "..." where it was cut): when the chunk is the
// text from some point inside the frame on, what follows the frame in it ("" when it holds nothing else); any
// other chunk as it is.
std::string chunk_document_words(std::string_view chunk, std::string_view indexed, const IndexedFile& file);

// The preview of a found chunk: its document's words, or when it holds none (a chunk of the lines naming a file
// found by its name, or of the frame alone) the first 500 characters of the file's words; "" when the file has none.
std::string file_preview(std::string_view chunk, std::string_view indexed, const IndexedFile& file);

}  // namespace lumora::search
