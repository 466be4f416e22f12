#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "sync/file_content.h"
#include "sync/file_item.h"

namespace {

using namespace lumora::sync;

FileItem item_with(std::optional<std::string> excerpt) {
    FileItem item;
    item.path = "/home/ana/Informes/Report.PDF";
    item.common_record.key = "/home/ana/Informes/Report.PDF";
    item.name = "Report.PDF";
    item.ext = "pdf";
    item.size_bytes = 2048;
    item.mime = "application/pdf";
    item.folder = "/home/ana/Informes";
    item.text_excerpt = std::move(excerpt);
    item.excerpt_method = "pdfium-v2";
    item.indexing_time_ms = 12;
    return item;
}

TEST(FileItem, MetadataObjectIsSortedWithNullsKept) {
    const auto item = item_with("");
    EXPECT_EQ(core::json::write_record(item.metadata_json()),
              R"({"excerpt_method":"pdfium-v2","ext":"pdf","folder":"/home/ana/Informes","hash":"",)"
              R"("indexing_time_ms":12,"mime":"application/pdf","name":"Report.PDF","onedrive_root":null,)"
              R"("path":"/home/ana/Informes/Report.PDF","size_bytes":2048,"text_excerpt":""})");
    EXPECT_EQ(item.title(), "Report.PDF");
    EXPECT_EQ(item.source_ref(), "file:/home/ana/Informes/Report.PDF");
}

TEST(FileItem, EmbeddingTextOnlyForRealText) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
        {"<!-- Lumora-data: format=metadata-fallback, method=pdf -->\n", std::nullopt},
        {"\n\nTexto  ", "\n\nTexto  "},  // kept whole, untrimmed
    };
    for (const auto& [excerpt, text] : cases) EXPECT_EQ(item_with(excerpt).embedding_text(), text);
}

TEST(FileItem, MimeTypeByExtension) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/x/photo.JPG", "image/jpeg"}, {"/x/a.pdf", "application/pdf"}, {"/x/README", std::nullopt},
        {"/x/.env", std::nullopt},      {"/x/a.unknownext", std::nullopt},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_of(path), mime) << path;
}

}  // namespace
