"""Word documents: read (content blocks with paging), table_read, create and edit, with python-docx."""
import os
import zipfile

import docx
from docx.enum.text import WD_ALIGN_PARAGRAPH, WD_BREAK
from docx.opc.constants import CONTENT_TYPE as CT
from docx.opc.part import PartFactory
from docx.oxml.ns import qn
from docx.package import Package
from docx.parts.document import DocumentPart
from docx.shared import Inches, Pt, RGBColor
from docx.table import Table
from docx.text.paragraph import Paragraph

from handler_common import (NOT_A_PACKAGE, HandlerError, RunLayout, created_path, hex_color, keeps_package_kind,
                            replace_in_runs, require_file, run, save_atomically, shown_text)

MAX_ELEMENTS = 100
MAX_TABLE_ROWS = 50
DEFAULT_TABLE_ROWS = 50
ALIGNMENTS = {"left": WD_ALIGN_PARAGRAPH.LEFT, "center": WD_ALIGN_PARAGRAPH.CENTER,
              "right": WD_ALIGN_PARAGRAPH.RIGHT, "justify": WD_ALIGN_PARAGRAPH.JUSTIFY}


# A macro-enabled document is a Word document whose package also holds a macro project: python-docx keeps that
# part as it found it, so the document part is read as any other.
DOCM_MAIN = "application/vnd.ms-word.document.macroEnabled.main+xml"
PartFactory.part_type_for[DOCM_MAIN] = DocumentPart


def open_document(path):
    """The Word document at `path`, macro-enabled or not; anything else (a template, another format) is refused."""
    if not zipfile.is_zipfile(require_file(path)):
        raise HandlerError(NOT_A_PACKAGE)
    part = Package.open(path).main_document_part
    if part.content_type not in (CT.WML_DOCUMENT_MAIN, DOCM_MAIN):
        raise HandlerError("El archivo no es un documento de Word (.docx o .docm): su contenido es de tipo %s."
                           % part.content_type)
    return part.document


def block_children(parent):
    """The block-level children of `parent`, those of a content control (a table of contents, a form's or a
    template's blocks) and of custom XML markup in their place: their content is the body's own."""
    for child in parent.iterchildren():
        if child.tag == qn("w:sdt"):
            content = child.find(qn("w:sdtContent"))
            if content is not None:
                yield from block_children(content)
        elif child.tag == qn("w:customXml"):
            yield from block_children(child)
        else:
            yield child


def body_elements(document):
    """Paragraphs and tables of the body, in document order, those inside block-level content controls and custom
    XML included."""
    for child in block_children(document.element.body):
        if child.tag == qn("w:p"):
            yield Paragraph(child, document)
        elif child.tag == qn("w:tbl"):
            yield Table(child, document)


def heading_level(paragraph):
    name = paragraph.style.name if paragraph.style is not None else ""
    if name == "Title":
        return 1
    for prefix in ("Heading ", "Heading", "Título ", "Título"):
        if name.startswith(prefix) and name[len(prefix):].strip().isdigit():
            return int(name[len(prefix):].strip())
    return 0


def has_picture(paragraph):
    return bool(paragraph._p.xpath(".//w:drawing | .//w:pict"))


def paragraph_text(paragraph):
    """What replace_text matches in the paragraph: hyperlinks and tracked insertions included, deletions left out."""
    return shown_text(getattr(paragraph, "_p", paragraph), WORD_RUNS)


def cell_text(cell):
    """Every paragraph of the cell, in order: those of nested tables and content controls too, each on its line."""
    return "\n".join(paragraph_text(p) for p in cell._tc.xpath(".//w:p[not(ancestor::w:txbxContent)]"))


def table_rows(table):
    return [[cell_text(cell) for cell in row.cells] for row in table.rows]


def describe_element(index, element, table_index):
    if isinstance(element, Table):
        rows = table_rows(element)
        item = {"index": index, "type": "table", "table_index": table_index, "row_count": len(rows),
                "col_count": max((len(r) for r in rows), default=0)}
        if len(rows) > MAX_TABLE_ROWS:
            item["rows"] = rows[:MAX_TABLE_ROWS]
            item["truncated"] = True
            item["hint"] = ("Tabla truncada a %d filas. Usa docx_table_read con table_index=%d, row_offset y "
                            "row_limit para leer el resto." % (MAX_TABLE_ROWS, table_index))
        else:
            item["rows"] = rows
        return item
    level = heading_level(element)
    text = paragraph_text(element)
    item = {"index": index, "type": "heading" if level else "paragraph", "text": text}
    if level:
        item["level"] = level
    elif element.style is not None and element.style.name not in ("Normal", ""):
        item["style"] = element.style.name
    if has_picture(element):
        item["type"] = "image" if not text.strip() else item["type"]
        item["has_image"] = True
    return item


def read(request):
    path = require_file(request.get("path"))
    document = open_document(path)
    elements = list(body_elements(document))
    offset = request.get("offset") or 0
    limit = request.get("limit")
    wanted = len(elements) - offset if limit is None else limit
    count = max(0, min(wanted, MAX_ELEMENTS, len(elements) - offset))
    table_index = 0
    items = []
    for index, element in enumerate(elements):
        if index >= offset + count:
            break
        if index >= offset:
            items.append(describe_element(index, element, table_index))
        if isinstance(element, Table):
            table_index += 1
    end = offset + len(items)
    result = {"path": path, "total_elements": len(elements), "offset": offset, "returned": len(items),
              "elements": items, "truncated": end < len(elements)}
    if result["truncated"]:
        result["hint"] = "Hay más contenido. Usa offset=%d, limit=%d para leer el siguiente bloque." % (end, MAX_ELEMENTS)
    props = document.core_properties
    result["metadata"] = {"title": props.title or None, "author": props.author or None}
    return result


def tables_of(document):
    return [e for e in body_elements(document) if isinstance(e, Table)]


def table_read(request):
    path = require_file(request.get("path"))
    tables = tables_of(open_document(path))
    index = request.get("table_index")
    if index is None or index >= len(tables):
        raise HandlerError("table_index %s fuera de rango: el documento tiene %d tablas" % (index, len(tables)))
    rows = table_rows(tables[index])
    offset = request.get("row_offset") or 0
    limit = request.get("row_limit")
    limit = DEFAULT_TABLE_ROWS if limit is None else limit
    chunk = rows[offset:offset + limit]
    return {"path": path, "table_index": index, "total_rows": len(rows), "row_offset": offset,
            "returned": len(chunk), "rows": chunk, "has_more": offset + len(chunk) < len(rows)}


def style_runs(paragraph, spec):
    color = hex_color(spec.get("color"))
    for run_ in paragraph.runs:
        if spec.get("bold") is not None:
            run_.bold = bool(spec["bold"])
        if spec.get("italic") is not None:
            run_.italic = bool(spec["italic"])
        if spec.get("underline") is not None:
            run_.underline = bool(spec["underline"])
        if spec.get("font_size"):
            run_.font.size = Pt(float(spec["font_size"]))
        if spec.get("font_name"):
            run_.font.name = spec["font_name"]
        if color:
            run_.font.color.rgb = RGBColor.from_string(color)


def add_hyperlink(paragraph, url, text):
    part = paragraph.part
    rel = part.relate_to(url, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink",
                         is_external=True)
    link = docx.oxml.shared.OxmlElement("w:hyperlink")
    link.set(qn("r:id"), rel)
    new_run = docx.oxml.shared.OxmlElement("w:r")
    props = docx.oxml.shared.OxmlElement("w:rPr")
    underline = docx.oxml.shared.OxmlElement("w:u")
    underline.set(qn("w:val"), "single")
    props.append(underline)
    new_run.append(props)
    text_element = docx.oxml.shared.OxmlElement("w:t")
    text_element.text = text
    new_run.append(text_element)
    link.append(new_run)
    paragraph._p.append(link)


def add_table(document, headers, rows):
    headers = headers or []
    rows = rows or []
    columns = max([len(headers)] + [len(r) for r in rows] + [1])
    table = document.add_table(rows=0, cols=columns)
    try:
        table.style = "Table Grid"
    except Exception:
        pass
    if headers:
        cells = table.add_row().cells
        for i, text in enumerate(headers):
            cells[i].text = str(text)
            for run_ in cells[i].paragraphs[0].runs:
                run_.bold = True
    for row in rows:
        cells = table.add_row().cells
        for i, text in enumerate(row):
            cells[i].text = "" if text is None else str(text)
    return table


def add_block(document, block):
    kind = block.get("type")
    if kind == "heading":
        document.add_heading(block.get("text", ""), level=min(max(int(block.get("level", 1)), 1), 6))
    elif kind == "paragraph":
        paragraph = document.add_paragraph()
        if block.get("hyperlink"):
            add_hyperlink(paragraph, block["hyperlink"], block.get("text", ""))
        else:
            paragraph.add_run(block.get("text", ""))
        style_runs(paragraph, block)
        if block.get("alignment") in ALIGNMENTS:
            paragraph.alignment = ALIGNMENTS[block["alignment"]]
    elif kind == "table":
        add_table(document, block.get("headers"), block.get("rows"))
    elif kind == "list":
        style = "List Number" if block.get("ordered") else "List Bullet"
        for item in block.get("items") or []:
            document.add_paragraph(str(item), style=style)
    elif kind == "image":
        image = require_file(block.get("path"))
        width = Inches(float(block["width"])) if block.get("width") else None
        height = Inches(float(block["height"])) if block.get("height") else None
        document.add_picture(image, width=width, height=height)
    elif kind == "page_break":
        document.add_page_break()
    else:
        raise HandlerError("tipo de bloque desconocido: %s" % kind)


def create(request):
    path = created_path(request, ".docx")
    template = request.get("template_path")
    document = open_document(template) if template else docx.Document()
    if document.part.content_type != CT.WML_DOCUMENT_MAIN:
        raise HandlerError("No se creó el documento: la plantilla tiene macros, que un documento .docx no puede "
                           "llevar. Usa una plantilla .docx.")
    if template:
        body = document.element.body
        for child in list(body.iterchildren()):
            if child.tag != qn("w:sectPr"):
                body.remove(child)
    for block in request.get("content") or []:
        if not isinstance(block, dict):
            raise HandlerError("cada bloque de contenido debe ser un objeto")
        add_block(document, block)
    save_atomically(path, document.save)
    return {"success": True, "path": path, "blocks": len(request.get("content") or [])}


def style_name(style):
    if style and style.startswith("Heading") and style[7:].isdigit():
        return "Heading " + style[7:]
    return style


def element_at(document, index):
    elements = list(body_elements(document))
    if index is None or index >= len(elements):
        raise HandlerError("index %s fuera de rango: el documento tiene %d elementos" % (index, len(elements)))
    return elements[index]


def move_before(document, new_element, index):
    """Moves the last body element just created in front of element `index` (or leaves it at the end)."""
    elements = list(body_elements(document))
    if index is not None and index < len(elements) - 1:
        elements[index]._element.addprevious(new_element)


W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def symbol_char(element):
    """A symbol's character as Word stores it (a symbol font's code, often in the private range); the index's
    extractor reads it the same way."""
    try:
        code = int(element.get(W + "char") or "", 16)
    except ValueError:
        return ""
    return chr(code) if 0 < code <= 0x10FFFF and not 0xD800 <= code <= 0xDFFF else ""


MC = "{http://schemas.openxmlformats.org/markup-compatibility/2006}"
M = "{http://schemas.openxmlformats.org/officeDocument/2006/math}"
WORD_RUNS = RunLayout(
    runs=[W + "r"], text=W + "t", preserve_space=True,
    containers=[W + n for n in ("hyperlink", "fldSimple", "ins", "moveTo", "smartTag", "customXml", "sdt",
                                "sdtContent", "dir", "bdo")],
    passive=[W + n for n in ("pPr", "rPr", "sdtPr", "sdtEndPr", "proofErr", "lastRenderedPageBreak")],
    marks=dict([(W + "del", "un texto borrado con control de cambios"),
                (W + "moveFrom", "un texto movido con control de cambios")] +
               [(W + n, "el borde de un marcador") for n in ("bookmarkStart", "bookmarkEnd")] +
               [(W + n, "el borde del texto de un comentario") for n in ("commentRangeStart", "commentRangeEnd")] +
               [(W + n, "el borde de un permiso") for n in ("permStart", "permEnd")] +
               [(W + n, "el borde de un cambio registrado")
                for n in ("moveFromRangeStart", "moveFromRangeEnd", "moveToRangeStart", "moveToRangeEnd",
                          "customXmlInsRangeStart", "customXmlInsRangeEnd", "customXmlDelRangeStart",
                          "customXmlDelRangeEnd")]),
    written_breaks={"\n": (W + "br", True), "\t": (W + "tab", True)},
    breaks={W + "tab": ("\t", "una tabulación"), W + "ptab": ("\t", "una tabulación"),
            W + "br": ("\n", "un salto de línea"), W + "cr": ("\n", "un salto de línea"),
            W + "noBreakHyphen": ("\u2011", "un guion especial"), W + "sym": (symbol_char, "un símbolo")},
    names={W + "footnoteReference": "la llamada de una nota al pie", W + "endnoteReference": "la llamada de una nota al final",
           W + "commentReference": "la marca de un comentario", W + "drawing": "una imagen o un objeto",
           W + "pict": "una imagen o un objeto", W + "object": "una imagen o un objeto",
           MC + "AlternateContent": "una imagen o un objeto", W + "fldChar": "un campo", W + "instrText": "un campo",
           W + "softHyphen": "un guion especial",
           M + "oMath": "una fórmula", M + "oMathPara": "una fórmula"},
    boundaries={W + "hyperlink": "el borde de un hipervínculo", W + "fldSimple": "el borde de un campo",
                W + "ins": "el borde de un cambio registrado", W + "moveTo": "el borde de un cambio registrado",
                W + "sdtContent": "el borde de un control de contenido"})


def replace_in_paragraph(paragraph, find, replace, placeholder_styles=()):
    """`find` replaced in one paragraph (a python-docx Paragraph or its w:p element); the count. A content control
    that showed its placeholder and now holds the new text no longer says it shows one, and its runs lose the
    placeholder's style."""
    changed = []
    count = replace_in_runs(getattr(paragraph, "_p", paragraph), find, replace, WORD_RUNS, changed)
    for run_ in changed:
        for sdt in run_.iterancestors(W + "sdt"):
            properties = sdt.find(W + "sdtPr")
            shown = properties.find(W + "showingPlcHdr") if properties is not None else None
            if shown is None:
                continue
            properties.remove(shown)
            for style in sdt.iterfind(".//%ssdtContent//%srStyle" % (W, W)):
                if style.get(W + "val") in placeholder_styles:
                    style.getparent().remove(style)
    return count


def placeholder_style_ids(document):
    ids = {"PlaceholderText"}
    for style in document.styles.element.iterfind(W + "style"):
        name = style.find(W + "name")
        if name is not None and name.get(W + "val") == "Placeholder Text" and style.get(W + "styleId"):
            ids.add(style.get(W + "styleId"))
    return ids


def all_paragraphs(document):
    """Every paragraph of the body, in tables too (nested ones included), each once: a merged cell is one
    element, though python-docx lists it under every column it spans. Text boxes are left alone."""
    return document.element.body.xpath(".//w:p[not(ancestor::w:txbxContent)]")


def apply_operation(document, op):
    kind = op.get("op_type")
    if kind == "replace_text":
        if not op.get("find"):
            raise HandlerError("replace_text necesita 'find'")
        styles = placeholder_style_ids(document)
        count = sum(replace_in_paragraph(p, op["find"], op.get("replace") or "", styles)
                    for p in all_paragraphs(document))
        return "replace_text: %d reemplazos" % count
    if kind == "append_paragraph":
        document.add_paragraph(op.get("text") or "", style=style_name(op.get("style")))
        return "append_paragraph"
    if kind == "insert_paragraph":
        paragraph = document.add_paragraph(op.get("text") or "", style=style_name(op.get("style")))
        move_before(document, paragraph._p, op.get("index"))
        return "insert_paragraph en %s" % op.get("index")
    if kind == "delete_paragraph":
        element = element_at(document, op.get("index"))
        element._element.getparent().remove(element._element)
        return "delete_paragraph %s" % op.get("index")
    if kind == "format_text":
        element = element_at(document, op.get("index"))
        if isinstance(element, Table):
            raise HandlerError("el elemento %s es una tabla" % op.get("index"))
        style_runs(element, op)
        return "format_text %s" % op.get("index")
    if kind == "insert_table":
        table = add_table(document, op.get("headers"), op.get("rows"))
        move_before(document, table._tbl, op.get("index"))
        return "insert_table"
    tables = tables_of(document)
    if kind in ("edit_table_cell", "add_table_row", "delete_table_row"):
        index = op.get("table_index")
        if index is None or index >= len(tables):
            raise HandlerError("table_index %s fuera de rango: el documento tiene %d tablas" % (index, len(tables)))
        table = tables[index]
        if kind == "edit_table_cell":
            row, col = op.get("row"), op.get("col")
            if row is None or col is None or row >= len(table.rows) or col >= len(table.rows[row].cells):
                raise HandlerError("celda (%s, %s) fuera de la tabla" % (row, col))
            table.rows[row].cells[col].text = op.get("text") or ""
            return "edit_table_cell"
        if kind == "add_table_row":
            for values in op.get("rows") or [[op.get("text") or ""]]:
                cells = table.add_row().cells
                for i, value in enumerate(values[:len(cells)]):
                    cells[i].text = str(value)
            return "add_table_row"
        row = op.get("row")
        if row is None or row >= len(table.rows):
            raise HandlerError("fila %s fuera de la tabla" % row)
        table._tbl.remove(table.rows[row]._tr)
        return "delete_table_row"
    if kind == "insert_page_break":
        paragraph = document.add_paragraph()
        paragraph.add_run().add_break(WD_BREAK.PAGE)
        move_before(document, paragraph._p, op.get("index"))
        return "insert_page_break"
    if kind == "insert_image":
        image = require_file(op.get("image_path"))
        width = Inches(float(op["image_width"])) if op.get("image_width") else None
        height = Inches(float(op["image_height"])) if op.get("image_height") else None
        document.add_picture(image, width=width, height=height)
        move_before(document, document.paragraphs[-1]._p, op.get("index"))
        return "insert_image"
    raise HandlerError("operación desconocida: %s" % kind)


def edit(request):
    path = require_file(request.get("path"))
    document = open_document(path)
    results = [apply_operation(document, op) for op in request.get("operations") or []]
    save_atomically(path, document.save, keeps_package_kind(path))
    return {"success": True, "path": path, "operations_applied": len(results), "results": results}


if __name__ == "__main__":
    run({"read": read, "table_read": table_read, "create": create, "edit": edit})
