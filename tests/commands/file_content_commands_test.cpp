// Thumbnails, chat attachments, file content, records, pasted pictures and copies, as the page calls them.
#include <sys/stat.h>
#include <unistd.h>

#include "file_commands_fixture.h"

namespace commands_test {
namespace {

using FileContentCommandsTest = FileCommandsFixture;

// A one-page PDF (200 × 100 points) with correct cross-reference offsets.
std::string tiny_pdf() {
    // The position in this list gives the object number, index 0 being object 1, and the
    // references such as "2 0 R" rely on it. Reordering the entries would break the chain from
    // catalogue to page tree to page to content.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        "<< /Length 36 >>\nstream\n0 0 1 rg 10 10 100 50 re f\nBT ET\nendstream"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the object's first
        // byte: 9 for the first, just after the header line, and 58 for the second.
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const std::size_t xref = pdf.size();
    // There is one entry more than there are objects, because entry 0 is the head of the free
    // list. Four objects therefore give "0 5" here and a /Size of 5 in the trailer.
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // A cross-reference entry must be exactly 20 bytes, which is why the offset is padded to ten
    // digits and a space stands before the newline. Offset 9 becomes "0000000009 00000 n ".
    for (auto o : offsets) pdf += fmt::format("{:010} 00000 n \n", o);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

// The longer side is brought down to maxSize and the other follows in proportion: 400 × 300 with
// 100 is scaled by a quarter to 100 × 75. The upper-case extension also shows that the case of the
// name does not matter.
TEST_F(FileContentCommandsTest, ThumbnailsFitTheRequestedEdge) {
    const auto photo = write_file("foto.PNG", png(400, 300));
    EXPECT_EQ(data_url_size(value("generate_preview_thumbnail", {{"filePath", photo.native()}, {"maxSize", 100}})),
              (std::pair<std::uint32_t, std::uint32_t>{100, 75}));
    // Without maxSize the edge is 800, and a small picture is never enlarged.
    EXPECT_EQ(data_url_size(value("generate_preview_thumbnail", {{"filePath", photo.native()}})),
              (std::pair<std::uint32_t, std::uint32_t>{400, 300}));

    // The page is scaled by its longer side too: 200 × 100 points at 120 gives 120 × 60.
    const auto pdf = write_file("informe.pdf", tiny_pdf());
    EXPECT_EQ(data_url_size(value("generate_preview_thumbnail", {{"filePath", pdf.native()}, {"maxSize", 120}})),
              (std::pair<std::uint32_t, std::uint32_t>{120, 60}));

    // Other kinds, and pictures that do not decode, get the drawn icon of the requested size.
    for (const char* name : {"notas.docx", "roto.jpg", "sin_extension"}) {
        // All three hold the same plain text. The .jpg has a picture's extension but fails to
        // decode, and it must still end in the square icon rather than an error.
        const auto other = write_file(name, "no es una imagen");
        EXPECT_EQ(data_url_size(value("generate_preview_thumbnail", {{"filePath", other.native()}, {"maxSize", 64}})),
                  (std::pair<std::uint32_t, std::uint32_t>{64, 64}))
            << name;
    }
    // A file that does not exist is an error; the icon covers only files that are there.
    EXPECT_TRUE(error("generate_preview_thumbnail", {{"filePath", (files_dir / "falta.png").native()}})
                    .starts_with("Thumbnail generation failed: "));
    // The photo itself is valid, so the refusal comes from reading the arguments: a negative
    // maxSize is rejected by name.
    EXPECT_TRUE(error("generate_preview_thumbnail", {{"filePath", photo.native()}, {"maxSize", -1}})
                    .starts_with("invalid args `maxSize` for command `generate_preview_thumbnail`"));
}

TEST_F(FileContentCommandsTest, ChatMetadataCarriesASmallPreviewOfPicturesOnly) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> preview;
    };
    // The preview's longer side is at most 100. A picture of 3 × 1000 scales by a tenth to a width
    // of 0.3, which is held at 1 so that the picture does not vanish. The .bmp holds valid PNG
    // bytes and still gets no preview, so the extension is what rules it out. The text in e.png
    // gives null here, where generate_preview_thumbnail would draw an icon.
    const std::vector<Case> cases = {
        {"a.png", png(400, 300), std::pair<std::uint32_t, std::uint32_t>{100, 75}},
        {"b.PNG", png(3, 1000), std::pair<std::uint32_t, std::uint32_t>{1, 100}},
        {"c.png", png(100, 100), std::pair<std::uint32_t, std::uint32_t>{100, 100}},
        {"d.bmp", png(10, 10), std::nullopt},
        {"e.png", "texto", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = write_file(c.name, c.bytes);
        const auto meta = value("get_file_metadata_for_chat", {{"path", path.native()}});
        EXPECT_EQ(meta.at("name"), c.name);
        EXPECT_EQ(meta.at("size"), c.bytes.size());
        if (c.preview) EXPECT_EQ(data_url_size(meta.at("thumbnail").get<std::string>()), *c.preview) << c.name;
        else EXPECT_EQ(meta.at("thumbnail"), nullptr) << c.name;
    }
    const auto missing = (files_dir / "falta.png").native();
    EXPECT_EQ(error("get_file_metadata_for_chat", {{"path", missing}}), "Archivo no encontrado: " + missing);
}

TEST_F(FileContentCommandsTest, ContentIsTextADataUrlOrAPlaceholderWithinItsLimits) {
    // The carriage return must come back untouched, as line endings are not normalised, and ".MD"
    // counts as text despite its case.
    const auto text = write_file("notas.MD", "# Hola\r\nmundo");
    EXPECT_EQ(value("read_file_content", {{"filePath", text.native()}}), "# Hola\r\nmundo");
    // These bytes are not valid UTF-8, so a file with a text extension falls back to a placeholder
    // that gives the reason.
    const auto bad = write_file("datos.txt", "\xff\xfe\xfd");
    EXPECT_EQ(value("read_file_content", {{"filePath", bad.native()}}),
              "[Archivo binario: datos.txt (3 bytes) - No se pudo leer como texto]");
    // "MZ" would read well as text, so it is the extension that leads to the placeholder, this
    // time without the remark about a failed read.
    const auto exe = write_file("setup.exe", "MZ");
    EXPECT_EQ(value("read_file_content", {{"filePath", exe.native()}}), "[Archivo binario: setup.exe (2 bytes)]");
    // Pictures get a valid MIME type whatever the extension's case.
    const auto jpg = write_file("Foto.JPG", "\xff\xd8\xff");
    EXPECT_EQ(value("read_file_content", {{"filePath", jpg.native()}}), "data:image/jpeg;base64,/9j/");
    const auto svg = write_file("logo.svg", "<svg/>");
    EXPECT_EQ(value("read_file_content", {{"filePath", svg.native()}}), "data:image/svg+xml;base64,PHN2Zy8+");

    // The limits are checked on the size before reading: exactly 10 MiB of text is read, one byte more is refused.
    // (Plain letters: ten million NUL bytes would cost six times as much to carry as escaped JSON.)
    const auto big = write_file("grande.txt", std::string(10'485'760, 'a'));
    EXPECT_EQ(value("read_file_content", {{"filePath", big.native()}}).get<std::string>().size(), 10'485'760u);
    // Truncating upwards adds a single byte without rewriting the file. ASSERT is used because the
    // next check means nothing if the size was not reached.
    ASSERT_EQ(::truncate(big.c_str(), 10'485'761), 0);
    EXPECT_EQ(error("read_file_content", {{"filePath", big.native()}}),
              "El archivo de texto es demasiado grande (máximo 10MB)");
    const auto huge = files_dir / "grande.bin";
    // Starting empty and extending to 100 MiB plus one byte gives the size the limit looks at
    // without writing that much data.
    write_file("grande.bin", "");
    ASSERT_EQ(::truncate(huge.c_str(), 104'857'601), 0);
    EXPECT_EQ(error("read_file_bytes", {{"filePath", huge.native()}}), "El archivo es demasiado grande (máximo 100MB)");

    // Bare base64 with no data URL prefix: 13 bytes make four full groups and one byte over, hence
    // 20 characters ending in "==".
    EXPECT_EQ(value("read_file_bytes", {{"filePath", text.native()}}), "IyBIb2xhDQptdW5kbw==");
    // An empty file is a valid result, an empty string, and not an error.
    EXPECT_EQ(value("read_file_bytes", {{"filePath", write_file("vacío", "").native()}}), "");
    EXPECT_EQ(error("read_file_bytes", {{"filePath", (files_dir / "falta").native()}}),
              "No such file or directory (os error 2)");
    EXPECT_EQ(value("get_file_base64", {{"filePath", jpg.native()}}), "data:image/jpeg;base64,/9j/");
    // The PDF prefix is fixed: even this Markdown file is labelled application/pdf.
    EXPECT_EQ(value("get_pdf_base64", {{"filePath", text.native()}}), "data:application/pdf;base64,IyBIb2xhDQptdW5kbw==");
    // Comparing the dumped text pins the order of the fields as well as their values.
    EXPECT_EQ(value("get_file_attachment_info", {{"filePath", write_file("t.CSV", "a,b").native()}}).dump(),
              fmt::format(R"({{"name":"t.CSV","path":"{}","size":3,"mime_type":"text/csv","is_text":true}})",
                          (files_dir / "t.CSV").native()));
}

TEST_F(FileContentCommandsTest, PastedPicturesGoToTheirOwnCacheAsNewFiles) {
    const std::string bytes = png(2, 2);
    const std::string base64 = core::base64_encode(bytes);
    const auto cache = folders.app_data_dir().value() / "chat_paste_cache";
    // Files from an earlier run would upset the count of three further down, so the cache starts
    // out absent, which also shows that the command creates it.
    std::filesystem::remove_all(cache);
    const auto first = value("save_pasted_image", {{"bytes", base64}, {"mime", "image/jpeg"}}).get<std::string>();
    // The same bytes and type saved again must give a second file; nothing is reused or
    // overwritten.
    const auto second = value("save_pasted_image", {{"bytes", base64}, {"mime", "image/jpeg"}}).get<std::string>();
    EXPECT_NE(first, second);
    for (const auto& p : {first, second}) {
        EXPECT_EQ(std::filesystem::path(p).parent_path(), cache);
        EXPECT_TRUE(std::filesystem::path(p).filename().native().starts_with("paste_"));
        // The extension follows the stated type and not the content: these are PNG bytes announced
        // as image/jpeg. The comparison below shows that they are stored unconverted.
        EXPECT_TRUE(p.ends_with(".jpg"));
        std::ifstream in(p, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    }
    // The array form of the bytes is accepted too.
    const auto third = value("save_pasted_image", {{"bytes", {1, 2, 3}}, {"mime", "image/png"}}).get<std::string>();
    EXPECT_EQ(std::filesystem::file_size(third), 3u);
    // The type must match exactly, including its case, so "image/PNG" is refused although
    // "image/png" is accepted.
    for (const char* mime : {"image/PNG", "image/svg+xml", "text/html"})
        EXPECT_EQ(error("save_pasted_image", {{"bytes", base64}, {"mime", mime}}),
                  std::string("Tipo de imagen no soportado: ") + mime);
    // Two saves from base64 and one from the array make three, so the refused types left no file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache), {}), 3);
    // The asterisk is outside the base64 alphabet, so the call fails while its arguments are read.
    EXPECT_TRUE(error("save_pasted_image", {{"bytes", "no*base64"}, {"mime", "image/png"}})
                    .starts_with("invalid args `bytes` for command `save_pasted_image`"));
}

TEST_F(FileContentCommandsTest, CopiesReplaceTheDestinationWholeButNeverInsideTheProgramsFolder) {
    const auto source = write_file("video.mp4", "nuevo contenido");
    const auto destination = write_file("copia.mp4", "viejo");
    EXPECT_EQ(value("copy_file_to_path", {{"source", source.native()}, {"destination", destination.native()}}), nullptr);
    std::ifstream in(destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "nuevo contenido");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files_dir), {}), 2);

    // A missing parent folder is reported and not created.
    EXPECT_TRUE(error("copy_file_to_path", {{"source", source.native()}, {"destination", (files_dir / "no/existe.mp4").native()}})
                    .starts_with("Failed to copy file: No such file or directory"));
    const auto own = folders.app_data_dir().value();
    // The folder is made to exist first, so the refusal below can only come from the rule and not
    // from a missing directory.
    std::filesystem::create_directories(own);
    EXPECT_EQ(error("copy_file_to_path", {{"source", source.native()}, {"destination", (own / "config.json").native()}}),
              "Failed to copy file: the program's own folder is not a destination");
    // The folder may already hold a config.json of its own, so its mere presence proves nothing.
    // What must not be there is one of 15 bytes, the length of "nuevo contenido".
    EXPECT_FALSE(std::filesystem::exists(own / "config.json") && std::filesystem::file_size(own / "config.json") == 15);
}

TEST_F(FileContentCommandsTest, RecordsByIdComputeTheEmbeddingFlagWhileByPathReadItAsStored) {
    const auto on_disk = write_file("plan.txt", "plan de trabajo");
    // The row is made to disagree with reality: it claims embeddings that do not exist and a size
    // of 999 where the file has 15 bytes. Each check below can then tell whether a value came from
    // the row, the chunks or the disk.
    add_file(on_disk.native(), files_dir.native(), "txt", 5, ", has_embeddings, size_bytes", ", 1, 999");
    const auto id = value("get_file_by_path", {{"path", on_disk.native()}}).at("id").get<std::int64_t>();
    // The stored flag says embedded, but no chunk exists.
    EXPECT_EQ(value("get_file_by_id", {{"id", id}}).at("has_embeddings"), false);
    // The lookup by path returns the column as it stands, so it still says true.
    EXPECT_EQ(value("get_file_by_path", {{"path", on_disk.native()}}).at("has_embeddings"), true);
    // One chunk for this file is enough to turn the computed flag to true.
    run(fmt::format("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
                    "VALUES ('{}', 'LocalFile', {}, 0, 't', x'00')", on_disk.native(), id));
    EXPECT_EQ(value("get_file_by_id", {{"id", id}}).at("has_embeddings"), true);
    // The table holds a single row, so an id 100 higher cannot exist.
    EXPECT_EQ(error("get_file_by_id", {{"id", id + 100}}), "File not found");
    EXPECT_EQ(error("get_file_by_path", {{"path", "/otra/plan.txt"}}), "File not found");

    // The info takes the size from the disk; a file that is not indexed gets a record from the disk alone.
    EXPECT_EQ(value("get_file_info", {{"filePath", on_disk.native()}}).at("size_bytes"), 15);
    const auto loose = write_file("suelto.pdf", "%PDF");
    const auto info = value("get_file_info", {{"filePath", loose.native()}});
    // An id of 0 marks a record without a row, as SQLite's automatic ids start at 1.
    EXPECT_EQ(info.at("id"), 0);
    EXPECT_EQ(info.at("mime"), "application/pdf");
    EXPECT_EQ(info.at("folder"), files_dir.native());

    // Hiding keeps the row and its chunks but leaves the visible list.
    EXPECT_EQ(value("delete_file", {{"filePath", on_disk.native()}}), nullptr);
    EXPECT_EQ(value("get_files_count_filtered"), 0);
    // The chunk inserted above survives, so hiding a file does not throw away its embeddings.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 1);
}

TEST_F(FileContentCommandsTest, RefreshingAnExcerptUpdatesTheRowAndItsKeywordEntry) {
    // The text runs past 6000 characters, so the stored excerpt must be cut to its first 5000 and
    // the closing keyword falls outside it.
    const auto notes = write_file("notas.txt", std::string(6000, 'a') + " palabraclave");
    add_file(notes.native(), files_dir.native(), "txt", 1, ", text_excerpt", ", 'viejo'");
    // Rebuilds the keyword index from the table, so "viejo" is sure to be indexed before the
    // refresh. Without that, finding no match afterwards would prove nothing.
    run("INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    EXPECT_EQ(value("refresh_file_excerpt", {{"filePath", notes.native()}}), nullptr);
    EXPECT_EQ(value("get_file_by_path", {{"path", notes.native()}}).at("text_excerpt").get<std::string>().size(), 5000u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'viejo'"), 0);

    const auto wide = write_file("panorama.png", png(1920, 1080));
    // This row has no excerpt at all, so the text checked below must have been produced by the
    // refresh.
    add_file(wide.native(), files_dir.native(), "png", 1);
    EXPECT_EQ(value("refresh_file_excerpt", {{"filePath", wide.native()}}), nullptr);
    const auto excerpt = value("get_file_by_path", {{"path", wide.native()}}).at("text_excerpt").get<std::string>();
    // A picture has no text to quote, so its excerpt describes it. The ratio is the size reduced
    // by the greatest common divisor: 1920 and 1080 share 120, giving 16:9.
    EXPECT_TRUE(excerpt.starts_with("Imagen: panorama.png | Dimensiones: 1920x1080 píxeles | Relación de aspecto: 16:9"))
        << excerpt;
    // No rebuild was run after this row was added, so the match shows that the refresh brought the
    // keyword index up to date along with the row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'Dimensiones'"), 1);
}

}  // namespace
}  // namespace commands_test
