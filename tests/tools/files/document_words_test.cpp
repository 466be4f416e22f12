// A file's words out of its indexed text and out of one chunk of it: the frame goes by where it was put, never by
// what a line looks like.
#include "search/document_words.h"

#include <gtest/gtest.h>

#include "store/onedrive_storage.h"

namespace file_tools_test {
namespace {

using lumora::search::chunk_document_words;
using lumora::search::document_words;
using lumora::search::file_preview;
using lumora::search::IndexedFile;

const std::string kComment = "<!-- Lumora-data: format=markdown-with-pages, method=docx -->\n";
const std::string kFrame = kComment +
                           "# Contrato.docx\n\n**Type:** Word Document **Pages:** 1 of 1\n\n---\n\n"
                           "## Metadata del Documento\n\n**Autor:** Ana\n\n---\n\n## Contenido del Documento\n\n";
const std::string kWords = "El contrato se firma en Madrid. Ver contrato-final.pdf.\n\n---\n\nFin.";
const std::string kBody = "### Página 1\n\n" + kWords;

TEST(DocumentWords, TheFrameGoesByWhereItWasPut) {
    const std::string drive = lumora::store::onedrive_indexed_text("Contrato.docx", "/Docs/Contrato.docx", kFrame + kBody);
    const IndexedFile local{"Contrato.docx", std::nullopt};
    const IndexedFile remote{"Contrato.docx", "/Docs/Contrato.docx"};
    struct Case {
        const char* name;
        std::string indexed;
        IndexedFile file;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"a local file's frame", kFrame + kBody, local, kWords},
        {"a OneDrive file's naming lines and frame", drive, remote, kWords},
        {"a downloaded copy's heading", kComment + "# ctx_01ABCDEFGH_Contrato.docx\n\n**Tipo:** Word\n\n---\n\nTexto.",
         local, "Texto."},
        {"a heading under another name is the document's", kComment + "# Otro.docx\n\n**Type:** Word\n\n---\n\nTexto.",
         local, "# Otro.docx\n\n**Type:** Word\n\n---\n\nTexto."},
        {"a Markdown file titled with its own name keeps its rules", kComment + "# Contrato.docx\n\nUso.\n\n---\n\nFin.",
         local, "# Contrato.docx\n\nUso.\n\n---\n\nFin."},
        {"without the comment the text is the document's", "# Contrato.docx\n\n**Type:** Word\n\n---\n\nTexto.",
         local, "# Contrato.docx\n\n**Type:** Word\n\n---\n\nTexto."},
        {"a PDF's properties without a heading",
         kComment + "# Contrato.docx\n\n**Type:** PDF Document\n**Pages:** 2 of 2\n\n---\n\n**Autor:** Ana\n**Asunto:** Obra\n\n---\n\n"
                    "## Contenido del Documento\n\n" + kBody,
         local, kWords},
        {"a file that repeats its frame keeps the copy", kFrame + kFrame + kBody, local, kFrame + kBody},
        {"a later page's heading is the document's", kFrame + "Intro.\n\n### Página 2\n\nMás.", local,
         "Intro.\n\n### Página 2\n\nMás."},
        {"a heading like a page's that is not one", kFrame + "### Página uno\n\nTexto.", local, "### Página uno\n\nTexto."},
    };
    for (const auto& c : cases) EXPECT_EQ(document_words(c.indexed, c.file), c.words) << c.name;
}

TEST(DocumentWords, AChunkLosesTheFrameOnlyWhereItStartsInsideIt) {
    const std::string indexed =
        lumora::store::onedrive_indexed_text("Contrato.docx", "/Docs/Contrato.docx", kFrame + kBody);
    const IndexedFile file{"Contrato.docx", "/Docs/Contrato.docx"};
    struct Case {
        const char* name;
        std::string chunk;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"the first chunk, lines kept", indexed.substr(0, indexed.size() - 5), kWords.substr(0, kWords.size() - 5)},
        {"the first chunk, lines folded by the sentence packer",
         "Archivo: Contrato.docx Ubicacion: OneDrive/Docs/Contrato.docx " + kComment.substr(0, kComment.size() - 1) +
             " # Contrato.docx **Type:** Word Document **Pages:** 1 of 1 --- ## Metadata del Documento **Autor:** Ana --- "
             "## Contenido del Documento ### Página 1 El contrato se firma en Madrid.",
         "El contrato se firma en Madrid."},
        {"only the lines naming the file (found by its name)",
         "Archivo: Contrato.docx\nUbicacion: OneDrive/Docs/Contrato.docx\n\n" + kComment.substr(0, kComment.size() - 1), ""},
        {"a chunk that starts at the heading block", "# Contrato.docx\n\n**Type:** Word Document **Pages:** 1 of 1\n\n---",
         ""},
        {"a chunk that starts at the content heading", "## Contenido del Documento\n\n" + kBody, kWords},
        {"a snippet cut short", "## Contenido del Documento\n\n### Página 1\n\nEl contr...", "El contr..."},
        {"a chunk of the document that looks like the frame", "## Contenido del Documento\n\nOtra cosa.",
         "## Contenido del Documento\n\nOtra cosa."},
        {"a later chunk", "---\n\nFin.", "---\n\nFin."},
    };
    for (const auto& c : cases) EXPECT_EQ(chunk_document_words(c.chunk, indexed, file), c.words) << c.name;
}

// The card of a file found by its name (its chunk holds no words of the document) opens with the document's own
// words, whatever extractor framed them.
TEST(DocumentWords, ACardFoundByNameOpensWithTheDocumentsWords) {
    const std::string comment = "<!-- Lumora-data: format=markdown-with-pages, method=native-docx-v2, date=2026-01-01 -->\n";
    const std::string html_comment =
        "<!-- Lumora-data: format=markdown-with-pages, method=html-extractor-v2, date=2026-01-01, file=\"a.html\", "
        "size_kb=1.0 -->\n\n";
    struct Case {
        const char* name;
        std::string file_name;
        std::string indexed;
        std::string preview;
    };
    const std::vector<Case> cases = {
        {"Word", "Acta.docx",
         comment + "# Acta.docx\n\n**Type:** Word Document **Pages:** 1 of 1\n\n---\n\n## Contenido del Documento\n\n"
                   "### Página 1\n\nReunión del lunes.\n\n",
         "Reunión del lunes.\n\n"},
        {"web page", "a.html",
         html_comment + "# Página\n\n## Metadata\n\n**Descripción:** Portada\n\n## Contenido\n\nBienvenidos.\n\n"
                        "## Enlaces encontrados\n\n- [Inicio](/)\n",
         "Bienvenidos.\n\n## Enlaces encontrados\n\n- [Inicio](/)\n"},
        {"web page without a title", "a.html", html_comment + "## Contenido\n\nHola.\n\n", "Hola.\n\n"},
        {"web page without a body keeps its title", "a.html", html_comment + "# Página\n\n", "# Página\n\n"},
        {"PDF", "Obra.pdf",
         comment + "# Obra.pdf\n\n**Type:** PDF Document\n**Pages:** 2 of 2\n\n---\n\n**Autor:** Ana\n\n---\n\n"
                   "## Contenido del Documento\n\n### Página 1\n\nPresupuesto.\n\n### Página 2\n\nPlazos.\n\n",
         "Presupuesto.\n\n### Página 2\n\nPlazos.\n\n"},
        {"plain text", "notas.txt", "### Página 1\n\nmis notas", "### Página 1\n\nmis notas"},
    };
    for (const auto& c : cases) {
        const std::string remote_path = "/" + c.file_name;
        const IndexedFile file{c.file_name, remote_path};
        const std::string indexed = lumora::store::onedrive_indexed_text(c.file_name, remote_path, c.indexed);
        const std::string naming = indexed.substr(0, indexed.find("\n\n"));
        EXPECT_EQ(file_preview(naming, indexed, file), c.preview) << c.name;
    }
}

}  // namespace
}  // namespace file_tools_test
