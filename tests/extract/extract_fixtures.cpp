#include "extract_fixtures.h"

#include <fmt/format.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace lumora::extract::testing {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_zip(const std::filesystem::path& path, const Entries& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create zip");
    for (const auto& [name, content] : entries) {
        void* copy = std::malloc(content.size() + 1);
        std::memcpy(copy, content.data(), content.size());
        zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);  // freed by libzip
        zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write zip");
}

Entries docx_entries(const std::string& body_xml, const std::string& core_xml, const std::string& rels_xml) {
    Entries entries;
    entries.emplace_back("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    if (!core_xml.empty())
        entries.emplace_back("docProps/core.xml",
                             "<?xml version=\"1.0\"?><cp:coreProperties "
                             "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                                 core_xml + "</cp:coreProperties>");
    if (!rels_xml.empty())
        entries.emplace_back("word/_rels/document.xml.rels",
                             "<?xml version=\"1.0\"?><Relationships>" + rels_xml + "</Relationships>");
    entries.emplace_back(
        "word/document.xml",
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:wp=\"wp\" xmlns:a=\"a\" xmlns:r=\"r\" xmlns:v=\"v\" xmlns:mc=\"mc\"><w:body>" +
            body_xml + "</w:body></w:document>");
    return entries;
}

std::string make_pdf(const std::vector<std::string>& pages, const std::string& info) {
    std::vector<std::string> objects;
    const std::size_t page_count = pages.size();
    // 1 catalog, 2 pages, 3 font, then per page: page object and content stream, then info.
    std::string kids;
    for (std::size_t i = 0; i < page_count; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_count));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < page_count; ++i) {
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                      "/F1 3 0 R >> >> /Contents {} 0 R >>",
                                      5 + 2 * i));
        std::string stream;
        if (!pages[i].empty()) {
            stream = "BT /F1 12 Tf 72 720 Td ";
            std::size_t start = 0;
            while (start <= pages[i].size()) {
                auto end = pages[i].find('\n', start);
                if (end == std::string::npos) end = pages[i].size();
                stream += "(" + pages[i].substr(start, end - start) + ") Tj 0 -16 Td ";
                start = end + 1;
            }
            stream += "ET";
        }
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
    }
    bool with_info = !info.empty();
    if (with_info) objects.push_back("<< " + info + " >>");
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    auto xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R {}>>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                       with_info ? fmt::format("/Info {} 0 R ", objects.size()) : std::string(), xref);
    return pdf;
}

namespace {

std::string pdf_of_objects(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    auto xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

}  // namespace

std::string make_shared_stream_pdf(std::size_t pages, const std::string& stream, std::size_t padding_bytes,
                                   bool padding_named) {
    // 1 catalog, 2 pages, 3 font, 4 the stream, then the pages, then the padding.
    std::string kids;
    for (std::size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 5 + i);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream),
    };
    const std::size_t padding_object = 5 + pages;
    const std::string unused = padding_named && padding_bytes > 0
                                   ? fmt::format("/XObject << /Im9 {0} 0 R /Fm9 {1} 0 R >> ", padding_object,
                                                 padding_object + 1)
                                   : std::string();
    for (std::size_t i = 0; i < pages; ++i)
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                      "/F1 3 0 R >> {}>> /Contents 4 0 R >>",
                                      unused));
    if (padding_bytes > 0) {
        std::string padding(padding_bytes, '\0');
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        for (auto& byte : padding) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<char>(state >> 56);
        }
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", padding.size(), padding));
        if (padding_named)
            objects.push_back(fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length {} >>\nstream\n"
                                          "{}\nendstream",
                                          padding.size(), padding));
    }
    return pdf_of_objects(objects);
}

std::string heavy_content_stream(std::size_t bytes) {
    std::string stream = "BT /F1 12 Tf 72 720 Td (Pagina compartida) Tj ET\n";
    for (std::size_t i = 0; stream.size() < bytes; ++i)
        stream += fmt::format("{} {} m {} {} l S\n", i % 600, i * 7 % 800, i * 3 % 600, i * 11 % 800);
    return stream;
}

}  // namespace lumora::extract::testing
