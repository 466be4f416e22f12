"""PDF files: read (text per page, with a page cap), merge, extract_pages, rotate, delete_pages, reorder, with
pypdf."""
from pypdf import PdfReader, PdfWriter

from handler_common import HandlerError, parse_page_range, require_file, run, save_atomically

MAX_PAGES = 30


def read(request):
    path = require_file(request.get("path"))
    reader = PdfReader(path)
    if reader.is_encrypted:
        raise HandlerError("El PDF está protegido con contraseña")
    count = len(reader.pages)
    try:
        wanted = parse_page_range(request.get("pages"), count)
    except ValueError:
        raise HandlerError("'pages' no es un rango válido: %s" % request.get("pages"))
    chosen = wanted[:MAX_PAGES]
    pages = []
    for index in chosen:
        try:
            text = reader.pages[index].extract_text() or ""
        except Exception as error:  # one damaged page does not end the reading
            text = ""
            pages.append({"page": index + 1, "text": text, "error": str(error)})
            continue
        pages.append({"page": index + 1, "text": text})
    result = {"path": path, "total_pages": count, "pages_returned": len(pages), "pages": pages,
              "truncated": len(wanted) > len(chosen)}
    if result["truncated"]:
        next_page = wanted[len(chosen)] + 1
        result["hint"] = ("Se devolvieron %d de %d páginas. Usa pages='%d-%d' para seguir."
                          % (len(chosen), len(wanted), next_page, min(next_page + MAX_PAGES - 1, count)))
    if not any(p["text"].strip() for p in pages) and pages:
        result["hint_ocr"] = "Las páginas no contienen texto extraíble; puede ser un PDF escaneado: usa pdf_ocr."
    if request.get("include_metadata"):
        info = reader.metadata or {}
        result["metadata"] = {"title": info.get("/Title"), "author": info.get("/Author"),
                              "subject": info.get("/Subject"),
                              "bookmarks": [getattr(item, "title", str(item)) for item in reader.outline
                                            if not isinstance(item, list)]}
    return result


def page_indexes(numbers, count, what):
    indexes = []
    for number in numbers or []:
        if not isinstance(number, int) or number < 1 or number > count:
            raise HandlerError("%s: la página %s no existe (el PDF tiene %d páginas)" % (what, number, count))
        indexes.append(number - 1)
    return indexes


def write_pages(reader, indexes, output):
    writer = PdfWriter()
    for index in indexes:
        writer.add_page(reader.pages[index])
    save_atomically(output, lambda target: writer.write(target))


def merge(request):
    path = require_file(request.get("path"))
    other = require_file(request.get("merge_file"))
    base, extra = PdfReader(path), PdfReader(other)
    writer = PdfWriter()
    first, second = (extra, base) if request.get("position") == "start" else (base, extra)
    for page in first.pages:
        writer.add_page(page)
    for page in second.pages:
        writer.add_page(page)
    output = request.get("output_path") or path
    save_atomically(output, lambda target: writer.write(target))
    return {"success": True, "output_path": output, "total_pages": len(base.pages) + len(extra.pages)}


def extract_pages(request):
    path = require_file(request.get("path"))
    reader = PdfReader(path)
    indexes = page_indexes(request.get("pages"), len(reader.pages), "extract_pages")
    if not indexes:
        raise HandlerError("'pages' está vacío")
    output = request.get("output_path")
    write_pages(reader, indexes, output)
    return {"success": True, "output_path": output, "pages_extracted": len(indexes)}


def rotate(request):
    path = require_file(request.get("path"))
    angle = request.get("angle")
    angle = 90 if angle is None else angle
    if angle not in (90, 180, 270, -90, -180, -270):
        raise HandlerError("'angle' debe ser 90, 180 o 270")
    reader = PdfReader(path)
    chosen = set(page_indexes(request.get("pages"), len(reader.pages), "rotate")) if request.get("pages") else None
    writer = PdfWriter()
    for index, page in enumerate(reader.pages):
        if chosen is None or index in chosen:
            page.rotate(angle)
        writer.add_page(page)
    output = request.get("output_path") or path
    save_atomically(output, lambda target: writer.write(target))
    return {"success": True, "output_path": output, "pages_rotated": len(chosen) if chosen is not None else len(reader.pages),
            "angle": angle}


def delete_pages(request):
    path = require_file(request.get("path"))
    reader = PdfReader(path)
    removed = set(page_indexes(request.get("pages"), len(reader.pages), "delete_pages"))
    kept = [i for i in range(len(reader.pages)) if i not in removed]
    if not kept:
        raise HandlerError("No se pueden eliminar todas las páginas")
    output = request.get("output_path") or path
    write_pages(reader, kept, output)
    return {"success": True, "output_path": output, "pages_deleted": len(removed), "remaining_pages": len(kept)}


def reorder(request):
    path = require_file(request.get("path"))
    reader = PdfReader(path)
    order = page_indexes(request.get("page_order"), len(reader.pages), "reorder")
    if not order:
        raise HandlerError("'page_order' está vacío")
    output = request.get("output_path") or path
    write_pages(reader, order, output)
    return {"success": True, "output_path": output, "total_pages": len(order)}


if __name__ == "__main__":
    run({"read": read, "merge": merge, "extract_pages": extract_pages, "rotate": rotate,
         "delete_pages": delete_pages, "reorder": reorder})
