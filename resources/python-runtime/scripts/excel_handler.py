"""Excel workbooks: read (with row caps), find, create and edit, with openpyxl."""
import copy
import datetime
import re
import sys
import zipfile
from xml.etree import ElementTree

# openpyxl imports numpy when it is installed, which costs a third of the start-up and is never used here.
sys.modules.setdefault("numpy", None)

import openpyxl  # noqa: E402
from openpyxl.styles import Font, PatternFill
from openpyxl.utils import column_index_from_string, get_column_letter, range_boundaries
from openpyxl.utils.cell import coordinate_from_string

from handler_common import (HandlerError, created_path, hex_color, is_macro_enabled, keeps_package_kind, package_kind,
                            require_file, run, save_atomically)

MAX_ROWS = 200
DEFAULT_MAX_RESULTS = 20


def cell_json(value):
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def sheet_of(workbook, name):
    if name is None:
        return workbook.worksheets[0]
    if name not in workbook.sheetnames:
        raise HandlerError("La hoja '%s' no existe. Hojas: %s" % (name, ", ".join(workbook.sheetnames)))
    return workbook[name]


def sheet_summary(sheet):
    return {"name": sheet.title, "rows": sheet.max_row if sheet.max_row > 1 or sheet["A1"].value is not None else 0,
            "cols": sheet.max_column if sheet.max_row > 1 or sheet["A1"].value is not None else 0,
            "dimensions": sheet.dimensions}


def read(request):
    path = require_file(request.get("path"))
    workbook = openpyxl.load_workbook(path)
    sheet = sheet_of(workbook, request.get("sheet"))
    result = {"path": path, "sheets": [sheet_summary(s) for s in workbook.worksheets], "sheet": sheet.title}
    range_text = request.get("range")
    if range_text:
        min_col, min_row, max_col, max_row = range_boundaries(range_text)
        rows = sheet.iter_rows(min_row=min_row, max_row=max_row, min_col=min_col, max_col=max_col, values_only=True)
        data = [[cell_json(v) for v in row] for row in rows]
        result.update({"range": range_text, "start_row": min_row, "data": data, "truncated": False})
        return result
    total = sheet.max_row
    first, last = request.get("first_rows"), request.get("last_rows")
    if first is not None:
        start, end = 1, min(total, first)
    elif last is not None:
        start, end = max(1, total - last + 1), total
    else:
        start, end = 1, min(total, MAX_ROWS)
    data = [[cell_json(v) for v in row]
            for row in sheet.iter_rows(min_row=start, max_row=end, values_only=True)] if end >= start else []
    result.update({"start_row": start, "total_rows": total, "data": data,
                   "truncated": first is None and last is None and total > MAX_ROWS})
    if result["truncated"]:
        result["hint"] = ("La hoja tiene %d filas; se devolvieron las primeras %d. Usa 'range' (ej: 'A%d:%s%d'), "
                          "'first_rows' o 'last_rows' para leer el resto."
                          % (total, MAX_ROWS, MAX_ROWS + 1, get_column_letter(sheet.max_column), total))
    return result


def find(request):
    path = require_file(request.get("path"))
    query = str(request.get("query") or "").lower()
    if not query:
        raise HandlerError("'query' está vacío")
    mode = request.get("mode") or "value"
    direction = request.get("label_direction") or "right"
    limit = request.get("max_results")
    limit = DEFAULT_MAX_RESULTS if limit is None else limit
    workbook = openpyxl.load_workbook(path)
    sheets = [sheet_of(workbook, request.get("sheet"))] if request.get("sheet") else workbook.worksheets
    results = []
    for sheet in sheets:
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None or query not in str(cell.value).lower():
                    continue
                if mode == "label":
                    neighbours = []
                    if direction in ("right", "any"):
                        neighbours.append(sheet.cell(row=cell.row, column=cell.column + 1))
                    if direction in ("below", "any"):
                        neighbours.append(sheet.cell(row=cell.row + 1, column=cell.column))
                    target = next((n for n in neighbours if n.value is not None), None)
                    if target is None:
                        continue
                    results.append({"sheet": sheet.title, "label_cell": cell.coordinate, "label": cell_json(cell.value),
                                    "value_cell": target.coordinate, "value": cell_json(target.value)})
                else:
                    results.append({"sheet": sheet.title, "cell": cell.coordinate, "value": cell_json(cell.value)})
                if len(results) >= limit:
                    return {"path": path, "query": request.get("query"), "mode": mode, "results": results,
                            "count": len(results), "truncated": True}
    return {"path": path, "query": request.get("query"), "mode": mode, "results": results, "count": len(results),
            "truncated": False}


def write_value(cell, value):
    """A string beginning with "=" is a formula; other JSON values keep their kind; null empties the cell."""
    if isinstance(value, (list, dict)):
        value = str(value)
    cell.value = value


def write_block(sheet, start_row, start_col, rows, bold_first=False):
    for r, row in enumerate(rows or []):
        if not isinstance(row, list):
            raise HandlerError("cada fila de 'data' debe ser una lista")
        for c, value in enumerate(row):
            cell = sheet.cell(row=start_row + r, column=start_col + c)
            write_value(cell, value)
            if bold_first and r == 0:
                cell.font = Font(bold=True)


def set_widths(sheet, widths):
    for i, width in enumerate(widths or []):
        sheet.column_dimensions[get_column_letter(i + 1)].width = float(width)


def fill_sheet(sheet, headers, data, widths, bold_header):
    row = 1
    if headers:
        write_block(sheet, 1, 1, [headers], bold_first=bold_header is not False)
        row = 2
    write_block(sheet, row, 1, data)
    set_widths(sheet, widths)


def create(request):
    path = created_path(request, ".xlsx")
    sheets = request.get("sheets") or []
    workbook = openpyxl.Workbook()
    workbook.remove(workbook.active)
    for definition in sheets:
        sheet = workbook.create_sheet(title=definition.get("name") or "Hoja%d" % (len(workbook.worksheets) + 1))
        fill_sheet(sheet, definition.get("headers"), definition.get("data"), definition.get("column_widths"),
                   bool(definition.get("bold_header")))
    if not workbook.worksheets:
        workbook.create_sheet("Hoja1")
    save_atomically(path, workbook.save)
    return {"success": True, "path": path, "sheets": [s.title for s in workbook.worksheets]}


def apply_format(cell, spec):
    if not spec:
        return
    font = copy.copy(cell.font)
    color = hex_color(spec.get("color"))
    cell.font = Font(name=font.name, size=spec.get("font_size") or font.size,
                     bold=spec["bold"] if spec.get("bold") is not None else font.bold,
                     italic=spec["italic"] if spec.get("italic") is not None else font.italic,
                     color=("FF" + color) if color else font.color)
    background = hex_color(spec.get("bg_color"))
    if background:
        cell.fill = PatternFill(start_color="FF" + background, end_color="FF" + background, fill_type="solid")


def apply_operation(workbook, op):
    kind = op.get("op_type")
    if kind == "add_sheet":
        name = op.get("name") or "Hoja%d" % (len(workbook.worksheets) + 1)
        if name in workbook.sheetnames:
            raise HandlerError("La hoja '%s' ya existe" % name)
        fill_sheet(workbook.create_sheet(name), op.get("headers"), op.get("data"), op.get("column_widths"),
                   op.get("bold_header"))
        return "add_sheet %s" % name
    if kind == "copy_sheet":
        copied = workbook.copy_worksheet(sheet_of(workbook, op.get("source")))
        if op.get("name"):
            copied.title = op["name"]
        return "copy_sheet %s" % copied.title
    if kind == "delete_sheet":
        workbook.remove(sheet_of(workbook, op.get("name")))
        return "delete_sheet %s" % op.get("name")
    if kind == "rename_sheet":
        sheet = sheet_of(workbook, op.get("sheet"))
        sheet.title = op.get("name") or sheet.title
        return "rename_sheet %s" % sheet.title
    sheet = sheet_of(workbook, op.get("sheet"))
    if kind == "write_cell":
        if not op.get("cell"):
            raise HandlerError("write_cell necesita 'cell'")
        write_value(sheet[op["cell"]], op.get("formula") if op.get("formula") else op.get("value"))
        return "write_cell %s" % op["cell"]
    if kind == "write_rows":
        column, row = coordinate_from_string(op.get("cell") or "A1")
        write_block(sheet, row, column_index_from_string(column), op.get("data"), bool(op.get("bold_header")))
        return "write_rows %d filas" % len(op.get("data") or [])
    if kind == "format_cell":
        apply_format(sheet[op.get("cell") or "A1"], op.get("format"))
        return "format_cell"
    if kind == "format_range":
        for row in sheet[op.get("range") or "A1"]:
            for cell in (row if isinstance(row, tuple) else (row,)):
                apply_format(cell, op.get("format"))
        return "format_range"
    if kind == "set_column_width":
        sheet.column_dimensions[(op.get("column") or "A").upper()].width = float(op.get("width") or 10)
        return "set_column_width"
    if kind in ("delete_rows", "insert_rows"):
        if not op.get("row"):
            raise HandlerError("%s necesita 'row' (desde 1)" % kind)
        count = op.get("count") or 1
        (sheet.delete_rows if kind == "delete_rows" else sheet.insert_rows)(op["row"], count)
        return "%s %d" % (kind, count)
    if kind == "clear_range":
        for row in sheet[op.get("range") or "A1"]:
            for cell in (row if isinstance(row, tuple) else (row,)):
                cell.value = None
        return "clear_range"
    raise HandlerError("operación desconocida: %s" % kind)


def has_rich_text(path):
    """Whether a cell's text mixes formats: runs (<r>, or <x:r> with a prefix) in a shared string or an inline one.
    A "<" in text is always escaped, so the bytes are only ever a tag."""
    with zipfile.ZipFile(path) as archive:
        for name in archive.namelist():
            if name == "xl/sharedStrings.xml" or re.match(r"xl/worksheets/[^/]+\.xml$", name):
                data = archive.read(name)
                if b"<r>" in data or b":r>" in data:
                    return True
    return False


# What openpyxl cannot carry through a save: found in the package before anything is written, each named in the
# refusal. Extensions of a sheet (its extLst) are all dropped by the library; those named here are the common ones.
SHEET_EXTENSIONS = {
    "{05C60535-1F16-4FD2-B633-F4F36F0B64E0}": "minigráficos",
    "{78C0D931-6437-407D-A8EE-F0AAD7539E65}": "formatos condicionales ampliados (barras de datos, iconos)",
    "{B025F937-C7B1-47D3-B67F-A62EFF666E3E}": "formatos condicionales ampliados (barras de datos, iconos)",
    "{CCE6A557-97BC-4B89-ADB6-D9C93CAAB3DF}": "validaciones de datos ampliadas",
    "{A8765BA9-456A-4DAB-B4F3-ACF838C121DE}": "segmentaciones de datos",
    "{3A4CF648-6AED-40F4-86FF-DC5316D8AED3}": "segmentaciones de datos",
    "{7E03D99C-DC04-49D9-9315-930204A7B6E9}": "escalas de tiempo",
    "{F7C9EE02-42E1-4005-9D12-6889AFFD525C}": "escalas de tiempo",
}
OTHER_SHEET_EXTENSION = "extensiones de la hoja que la biblioteca no lee"
# The parts openpyxl writes back (it writes only what it models; a macro project's parts when the macros are kept),
# and those it drops that hold nothing of the workbook's content: a calculation order and printer settings the
# spreadsheet program rebuilds, a thumbnail, the style and colour presets of charts. Any other part is refused,
# named by its folder when it is a common one.
CARRIED_PARTS = re.compile(
    r"(\[Content_Types\]\.xml|_rels/\.rels|docProps/(core|app)\.xml|xl/(_rels/)?workbook\.xml(\.rels)?|xl/styles\.xml"
    r"|xl/sharedStrings\.xml|xl/theme/.*|xl/(worksheets|chartsheets)/(_rels/)?[^/]+\.xml(\.rels)?"
    r"|xl/comments[^/]*\.xml|xl/comments/.*|xl/drawings/.*|xl/charts/(_rels/)?chart(?!Ex)[^/]*\.xml(\.rels)?|xl/media/.*"
    r"|xl/tables/.*|xl/pivotTables/.*|xl/pivotCache/.*|xl/externalLinks/.*)$")
CARRIED_WITH_MACROS = re.compile(r"(xl/vba[^/]*|xl/_rels/vba[^/]*|customUI/.*)$")
UNTOUCHED_CONTENT = re.compile(
    r"(xl/calcChain\.xml|xl/printerSettings/.*|docProps/thumbnail\.\w+|xl/charts/(_rels/)?(style|colors)\d+\.xml(\.rels)?)$")
PART_NAMES = [
    (re.compile(r"xl/(slicers|slicerCaches)/"), "segmentaciones de datos"),
    (re.compile(r"xl/(timelines|timelineCaches)/"), "escalas de tiempo"),
    (re.compile(r"xl/(ctrlProps|activeX)/"), "controles de formulario"),
    (re.compile(r"customXml/"), "datos XML personalizados"),
    (re.compile(r"xl/(threadedComments|persons)/"), "comentarios con respuestas"),
    (re.compile(r"xl/(queryTables/|connections\.xml$)"), "conexiones a datos externos"),
    (re.compile(r"xl/model/"), "un modelo de datos"),
    (re.compile(r"xl/richData/|xl/metadata\.xml$"), "metadatos de celdas (matrices dinámicas, datos enriquecidos)"),
    (re.compile(r"xl/(embeddings|diagrams)/"), "objetos incrustados"),
    (re.compile(r"docProps/custom\.xml$"), "propiedades personalizadas del documento"),
]
SHEET_TAGS = re.compile(rb"<(?:[\w.-]+:)?(ext|controls|oleObjects|picture|legacyDrawingHF)\b(?:[^>]*?\buri\s*=\s*[\"']([^\"']*))?")
SHEET_ELEMENTS = {b"controls": "controles de formulario", b"oleObjects": "objetos incrustados",
                  b"picture": "una imagen de fondo de la hoja", b"legacyDrawingHF": "imágenes del encabezado o del pie"}
DRAWING_SHAPES = {"sp", "cxnSp", "grpSp", "contentPart"}
CHART_DATA = "http://schemas.openxmlformats.org/drawingml/2006/chart"


def keeps_macros(content_type, macro_parts):
    """Whether the workbook is opened with its macro project kept: it has one, or says it is macro-enabled."""
    return bool(macro_parts) or is_macro_enabled(content_type)


def local(tag):
    return tag.rpartition("}")[2] if isinstance(tag, str) else ""


def parts_the_library_drops(path):
    """What the saved workbook would lack, in words, in the order found: every part openpyxl does not write back,
    the shapes of a drawing (it keeps a drawing's pictures and charts only), the extensions of a sheet, its form
    controls, embedded objects, background and header pictures."""
    lost = []
    custom_properties_kept = hasattr(openpyxl.Workbook(), "custom_doc_props")  # from openpyxl 3.1

    def add(what):
        if what not in lost:
            lost.append(what)

    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        macros = keeps_macros(*package_kind(path))
        for name in names:
            if name.endswith("/") or UNTOUCHED_CONTENT.match(name):
                continue
            if not (CARRIED_PARTS.match(name) or (macros and CARRIED_WITH_MACROS.match(name)) or
                    (name == "docProps/custom.xml" and custom_properties_kept)):
                add(next((what for pattern, what in PART_NAMES if pattern.match(name)), "la parte «%s»" % name))
            if re.match(r"xl/drawings/[^/]+\.xml$", name):
                for element in ElementTree.fromstring(archive.read(name)).iter():
                    tag = local(element.tag)
                    if tag in DRAWING_SHAPES or (tag == "graphicData" and element.get("uri") != CHART_DATA):
                        add("formas de dibujo (cuadros de texto, líneas, flechas)")
                        break
            elif re.match(r"xl/drawings/[^/]+\.vml$", name):
                kinds = re.findall(rb"ObjectType\s*=\s*[\"']([A-Za-z]+)", archive.read(name))
                if any(kind != b"Note" for kind in kinds):
                    add("controles de formulario")
            elif re.match(r"xl/worksheets/[^/]+\.xml$", name):
                # A sheet can be large: its tags are found in the bytes (a "<" in text is always escaped).
                for tag, uri in SHEET_TAGS.findall(archive.read(name)):
                    if tag == b"ext":
                        add(SHEET_EXTENSIONS.get(uri.decode("utf-8", "replace").upper(), OTHER_SHEET_EXTENSION))
                    else:
                        add(SHEET_ELEMENTS[tag])
    return lost


def open_for_edit(path):
    """The workbook as openpyxl will save it, or a refusal before anything changes: when it holds what the
    library would drop, or cells with mixed formats an openpyxl before 3.1 would flatten. A macro-enabled workbook
    keeps its macro project (checked again on the saved package)."""
    lost = parts_the_library_drops(path)
    if lost:
        raise HandlerError(
            "No se editó el libro y el archivo no cambió: la biblioteca que lo guarda perdería %s. Edítalo en un "
            "programa de hojas de cálculo." % (", ".join(lost[:-1]) + " y " + lost[-1] if len(lost) > 1 else lost[0]))
    keep_vba = keeps_macros(*package_kind(path))
    try:
        return openpyxl.load_workbook(path, rich_text=True, keep_vba=keep_vba)
    except TypeError:
        if has_rich_text(path):
            raise HandlerError(
                "No se editó el libro y el archivo no cambió: tiene celdas con texto de formatos mezclados (por "
                "ejemplo, una palabra en negrita dentro de la celda) que la versión de openpyxl del entorno de "
                "Python perdería al guardar.")
        return openpyxl.load_workbook(path, keep_vba=keep_vba)


def edit(request):
    path = require_file(request.get("path"))
    workbook = open_for_edit(path)
    results = [apply_operation(workbook, op) for op in request.get("operations") or []]
    save_atomically(path, workbook.save, keeps_package_kind(path))
    return {"success": True, "path": path, "operations_applied": len(results), "results": results}


if __name__ == "__main__":
    run({"read": read, "find": find, "create": create, "edit": edit})
