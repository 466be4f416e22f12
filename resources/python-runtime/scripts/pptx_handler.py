"""PowerPoint presentations: read, create and edit, on the package's own parts (zip + lxml): no PowerPoint
library is involved. New presentations start from a small built-in skeleton (one master, one layout, one theme) or
from a template's master, layouts and theme."""
import copy
import io
import os
import re
import struct
import zipfile

from lxml import etree

from handler_common import (HandlerError, RunLayout, created_path, hex_color, is_macro_enabled, keeps_package_kind,
                            package_kind, replace_in_runs, require_file, run, save_atomically, shown_text)

MAX_SLIDES = 30
NS = {
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "p": "http://schemas.openxmlformats.org/presentationml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "ct": "http://schemas.openxmlformats.org/package/2006/content-types",
    "dc": "http://purl.org/dc/elements/1.1/",
    "cp": "http://schemas.openxmlformats.org/package/2006/metadata/core-properties",
}
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
SLIDE_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"
NOTES_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml"
EMU = 914400
SLIDE_W, SLIDE_H = 12192000, 6858000
DECL = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
NSDECL = ('xmlns:a="%s" xmlns:p="%s" xmlns:r="%s"' % (NS["a"], NS["p"], NS["r"]))


def q(tag):
    prefix, name = tag.split(":")
    return "{%s}%s" % (NS[prefix], name)


# A slide paragraph: runs and line breaks; a field (slide number, date) shows a value of its own.
SLIDE_RUNS = RunLayout(
    runs=[q("a:r")], text=q("a:t"), sealed_runs=[q("a:fld")],
    passive=[q("a:pPr"), q("a:rPr"), q("a:endParaRPr")],
    breaks={q("a:br"): ("\n", "un salto de línea")},
    written_breaks={"\n": (q("a:br"), False)},
    boundaries={q("a:fld"): "el borde de un campo"})


def xml(text):
    return etree.fromstring(text.encode("utf-8") if isinstance(text, str) else text)


def dump(element):
    return DECL + etree.tostring(element, encoding="UTF-8")


def esc(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;"))


class Package:
    """The parts of a zip package in memory, written back whole."""

    def __init__(self, parts):
        self.parts = parts

    @classmethod
    def open(cls, path):
        with zipfile.ZipFile(require_file(path)) as archive:
            return cls({name: archive.read(name) for name in archive.namelist()})

    def save(self, path, check=None):
        def write(target):
            with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
                order = ["[Content_Types].xml"] + [n for n in self.parts if n != "[Content_Types].xml"]
                for name in order:
                    archive.writestr(name, self.parts[name])
        save_atomically(path, write, check)

    def xml(self, name):
        return xml(self.parts[name])

    def rels_name(self, part):
        folder, _, file = part.rpartition("/")
        return "%s/_rels/%s.rels" % (folder, file)

    def rels(self, part):
        name = self.rels_name(part)
        if name not in self.parts:
            return xml('<Relationships xmlns="%s"/>' % NS["rel"])
        return self.xml(name)

    def targets(self, part):
        folder = part.rpartition("/")[0]
        found = {}
        for rel in self.rels(part):
            if rel.get("TargetMode") == "External":
                continue
            found[rel.get("Id")] = (rel.get("Type"), resolve(folder, rel.get("Target")))
        return found

    def add_rel(self, part, rel_type, target):
        rels = self.rels(part)
        ids = {r.get("Id") for r in rels}
        number = 1
        while "rId%d" % number in ids:
            number += 1
        element = etree.SubElement(rels, "{%s}Relationship" % NS["rel"])
        element.set("Id", "rId%d" % number)
        element.set("Type", REL + rel_type)
        element.set("Target", target)
        self.parts[self.rels_name(part)] = dump(rels)
        return "rId%d" % number

    def add_override(self, part, content_type):
        types = self.xml("[Content_Types].xml")
        element = etree.SubElement(types, "{%s}Override" % NS["ct"])
        element.set("PartName", "/" + part)
        element.set("ContentType", content_type)
        self.parts["[Content_Types].xml"] = dump(types)

    def add_default(self, extension, content_type):
        types = self.xml("[Content_Types].xml")
        if any(d.get("Extension", "").lower() == extension for d in types.findall(q("ct:Default"))):
            return
        element = etree.SubElement(types, "{%s}Default" % NS["ct"])
        element.set("Extension", extension)
        element.set("ContentType", content_type)
        self.parts["[Content_Types].xml"] = dump(types)

    def remove_override(self, part):
        types = self.xml("[Content_Types].xml")
        for override in types.findall(q("ct:Override")):
            if override.get("PartName") == "/" + part:
                types.remove(override)
        self.parts["[Content_Types].xml"] = dump(types)


def resolve(folder, target):
    if target.startswith("/"):
        return target[1:]
    parts = folder.split("/") if folder else []
    for piece in target.split("/"):
        if piece == "..":
            if parts:
                parts.pop()
        elif piece and piece != ".":
            parts.append(piece)
    return "/".join(parts)


def slide_parts(package):
    """The slide parts in presentation order."""
    presentation = package.xml("ppt/presentation.xml")
    targets = package.targets("ppt/presentation.xml")
    slides = []
    id_list = presentation.find(q("p:sldIdLst"))
    for slide_id in (id_list if id_list is not None else []):
        rel = targets.get(slide_id.get(q("r:id")))
        if rel and rel[1] in package.parts:
            slides.append(rel[1])
    return slides


def paragraphs_of(element):
    texts = []
    for paragraph in element.iter(q("a:p")):
        text = shown_text(paragraph, SLIDE_RUNS)
        if text.strip():
            texts.append(text.strip())
    return texts


def read_slide(package, part, number):
    slide = package.xml(part)
    result = {"slide_number": number, "title": None, "texts": [], "tables": []}
    for shape in slide.iter(q("p:sp")):
        placeholder = shape.find(".//" + q("p:ph"))
        texts = paragraphs_of(shape)
        if placeholder is not None and placeholder.get("type") in ("title", "ctrTitle") and texts:
            result["title"] = " ".join(texts)
        else:
            result["texts"].extend(texts)
    for table in slide.iter(q("a:tbl")):
        rows = []
        for row in table.iter(q("a:tr")):
            rows.append(["\n".join(paragraphs_of(cell)) for cell in row.iter(q("a:tc"))])
        result["tables"].append(rows)
    for rel_type, target in package.targets(part).values():
        if rel_type.endswith("/notesSlide") and target in package.parts:
            notes = []
            for shape in package.xml(target).iter(q("p:sp")):
                placeholder = shape.find(".//" + q("p:ph"))
                if placeholder is not None and placeholder.get("type") == "body":
                    notes.extend(paragraphs_of(shape))
            result["notes"] = "\n".join(notes) or None
    if not result["tables"]:
        del result["tables"]
    return result


def layouts_of(package):
    layouts = []
    for name in sorted(n for n in package.parts if re.match(r"ppt/slideLayouts/slideLayout\d+\.xml$", n)):
        layout = package.xml(name)
        c_sld = layout.find(q("p:cSld"))
        placeholders = []
        for shape in layout.iter(q("p:sp")):
            ph = shape.find(".//" + q("p:ph"))
            if ph is not None:
                placeholders.append({"idx": int(ph.get("idx", "0")), "type": ph.get("type", "body"),
                                     "name": shape.find(".//" + q("p:cNvPr")).get("name")})
        layouts.append({"part": name, "name": c_sld.get("name") if c_sld is not None else None,
                        "placeholders": placeholders})
    return layouts


def read(request):
    path = request.get("path")
    package = Package.open(path)
    slides = slide_parts(package)
    number = request.get("slide_number")
    if number is not None:
        if number < 1 or number > len(slides):
            raise HandlerError("slide_number %s fuera de rango: la presentación tiene %d slides" % (number, len(slides)))
        chosen = [(number, slides[number - 1])]
    else:
        chosen = list(enumerate(slides, start=1))[:MAX_SLIDES]
    result = {"path": path, "total_slides": len(slides),
              "slides": [read_slide(package, part, n) for n, part in chosen],
              "truncated": number is None and len(slides) > MAX_SLIDES}
    if result["truncated"]:
        result["hint"] = "Se devolvieron %d de %d slides. Usa 'slide_number' para leer los demás." % (MAX_SLIDES, len(slides))
    if "docProps/core.xml" in package.parts:
        core = package.xml("docProps/core.xml")
        result["title"] = core.findtext(q("dc:title"))
        result["author"] = core.findtext(q("dc:creator"))
    if request.get("describe_layouts"):
        result["layouts"] = layouts_of(package)
    return result


# ---- Writing ---------------------------------------------------------------------------------------------------

def skeleton():
    """A minimal presentation: master, a "Title and Content" layout, theme, no slides."""
    parts = {}
    parts["[Content_Types].xml"] = (DECL + (
        '<Types xmlns="%s"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/>'
        '<Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/>'
        '<Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/>'
        '<Override PartName="/ppt/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>'
        '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
        '</Types>' % NS["ct"]).encode())
    parts["_rels/.rels"] = (DECL + (
        '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%sofficeDocument" Target="ppt/presentation.xml"/>'
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>'
        '</Relationships>' % (NS["rel"], REL)).encode())
    parts["docProps/core.xml"] = (DECL + (
        '<cp:coreProperties xmlns:cp="%s" xmlns:dc="%s"><dc:title></dc:title><dc:creator>Lumora</dc:creator>'
        '</cp:coreProperties>' % (NS["cp"], NS["dc"])).encode())
    parts["ppt/presentation.xml"] = (DECL + (
        '<p:presentation %s><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>'
        '<p:sldIdLst/><p:sldSz cx="%d" cy="%d"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>'
        % (NSDECL, SLIDE_W, SLIDE_H)).encode())
    parts["ppt/_rels/presentation.xml.rels"] = (DECL + (
        '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%sslideMaster" Target="slideMasters/slideMaster1.xml"/>'
        '<Relationship Id="rId2" Type="%stheme" Target="theme/theme1.xml"/></Relationships>' % (NS["rel"], REL, REL)).encode())
    title_ph = ('<p:sp><p:nvSpPr><p:cNvPr id="2" name="Título"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr>'
                '<p:spPr><a:xfrm><a:off x="838200" y="365125"/><a:ext cx="10515600" cy="1325563"/></a:xfrm></p:spPr>'
                '<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="es-ES"/></a:p></p:txBody></p:sp>')
    body_ph = ('<p:sp><p:nvSpPr><p:cNvPr id="3" name="Contenido"/><p:cNvSpPr/><p:nvPr><p:ph idx="1"/></p:nvPr></p:nvSpPr>'
               '<p:spPr><a:xfrm><a:off x="838200" y="1825625"/><a:ext cx="10515600" cy="4351338"/></a:xfrm></p:spPr>'
               '<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="es-ES"/></a:p></p:txBody></p:sp>')
    tree = '<p:cSld%s><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>%s</p:spTree></p:cSld>'
    parts["ppt/slideMasters/slideMaster1.xml"] = (DECL + (
        '<p:sldMaster %s>%s<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" '
        'accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>'
        '<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>'
        % (NSDECL, tree % ("", title_ph + body_ph))).encode())
    parts["ppt/slideMasters/_rels/slideMaster1.xml.rels"] = (DECL + (
        '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%sslideLayout" Target="../slideLayouts/slideLayout1.xml"/>'
        '<Relationship Id="rId2" Type="%stheme" Target="../theme/theme1.xml"/></Relationships>' % (NS["rel"], REL, REL)).encode())
    parts["ppt/slideLayouts/slideLayout1.xml"] = (DECL + (
        '<p:sldLayout %s type="obj">%s<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>'
        % (NSDECL, tree % (' name="Title and Content"', title_ph + body_ph))).encode())
    parts["ppt/slideLayouts/_rels/slideLayout1.xml.rels"] = (DECL + (
        '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%sslideMaster" Target="../slideMasters/slideMaster1.xml"/>'
        '</Relationships>' % (NS["rel"], REL)).encode())
    colors = "".join('<a:%s><a:srgbClr val="%s"/></a:%s>' % (n, v, n) for n, v in [
        ("dk1", "000000"), ("lt1", "FFFFFF"), ("dk2", "44546A"), ("lt2", "E7E6E6"), ("accent1", "4472C4"),
        ("accent2", "ED7D31"), ("accent3", "A5A5A5"), ("accent4", "FFC000"), ("accent5", "5B9BD5"),
        ("accent6", "70AD47"), ("hlink", "0563C1"), ("folHlink", "954F72")])
    font = '<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>'
    fill = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>'
    line = '<a:ln><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln>'
    parts["ppt/theme/theme1.xml"] = (DECL + (
        '<a:theme xmlns:a="%s" name="Lumora"><a:themeElements><a:clrScheme name="Lumora">%s</a:clrScheme>'
        '<a:fontScheme name="Lumora"><a:majorFont>%s</a:majorFont><a:minorFont>%s</a:minorFont></a:fontScheme>'
        '<a:fmtScheme name="Lumora"><a:fillStyleLst>%s%s%s</a:fillStyleLst><a:lnStyleLst>%s%s%s</a:lnStyleLst>'
        '<a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle>'
        '<a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst>%s%s%s</a:bgFillStyleLst>'
        '</a:fmtScheme></a:themeElements></a:theme>'
        % (NS["a"], colors, font, font, fill, fill, fill, line, line, line, fill, fill, fill)).encode())
    return Package(parts)


PRESENTATION_MAIN = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"
TEMPLATE_MAIN = "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml"


def from_template(path):
    """The template's package without its slides, as a presentation: a template's (.potx) main part becomes a
    presentation's, and a macro-enabled one is refused, since a .pptx cannot carry macros."""
    package = Package.open(path)
    if is_macro_enabled(package_kind(path)[0]):
        raise HandlerError("No se creó la presentación: la plantilla tiene macros, que una presentación .pptx no "
                           "puede llevar. Usa una plantilla .pptx o .potx.")
    types = package.xml("[Content_Types].xml")
    for override in types.findall(q("ct:Override")):
        if override.get("PartName") == "/ppt/presentation.xml" and override.get("ContentType") == TEMPLATE_MAIN:
            override.set("ContentType", PRESENTATION_MAIN)
            package.parts["[Content_Types].xml"] = dump(types)
    for part in slide_parts(package):
        remove_slide(package, part)
    return package


def remove_slide(package, part):
    presentation = package.xml("ppt/presentation.xml")
    rels = package.rels("ppt/presentation.xml")
    for rel in list(rels):
        if resolve("ppt", rel.get("Target")) == part:
            id_list = presentation.find(q("p:sldIdLst"))
            for slide_id in list(id_list):
                if slide_id.get(q("r:id")) == rel.get("Id"):
                    id_list.remove(slide_id)
            rels.remove(rel)
    package.parts["ppt/presentation.xml"] = dump(presentation)
    package.parts[package.rels_name("ppt/presentation.xml")] = dump(rels)
    for name in (part, package.rels_name(part)):
        package.parts.pop(name, None)
    package.remove_override(part)


def pick_layout(package, name):
    layouts = layouts_of(package)
    if not layouts:
        raise HandlerError("la plantilla no tiene diseños de diapositiva")
    wanted = (name or "Title and Content").lower()
    for layout in layouts:
        if (layout["name"] or "").lower() == wanted:
            return layout
    return layouts[0]


def run_props(spec, default_size=None):
    attributes = ['lang="es-ES"']
    size = spec.get("font_size") or default_size
    if size:
        attributes.append('sz="%d"' % int(float(size) * 100))
    if spec.get("bold"):
        attributes.append('b="1"')
    if spec.get("italic"):
        attributes.append('i="1"')
    inner = ""
    color = hex_color(spec.get("color"))
    if color:
        inner += '<a:solidFill><a:srgbClr val="%s"/></a:solidFill>' % color
    if spec.get("font_name"):
        inner += '<a:latin typeface="%s"/>' % esc(spec["font_name"])
    return "<a:rPr %s>%s</a:rPr>" % (" ".join(attributes), inner)


ALIGN = {"left": "l", "center": "ctr", "right": "r", "justify": "just"}


def paragraph(text, spec, bullet=None):
    props = []
    if spec.get("alignment") in ALIGN:
        props.append('algn="%s"' % ALIGN[spec["alignment"]])
    ppr_inner = ""
    if bullet == "bullet":
        props.append('marL="342900" indent="-342900"')
        ppr_inner = '<a:buChar char="•"/>'
    elif bullet == "number":
        props.append('marL="342900" indent="-342900"')
        ppr_inner = '<a:buAutoNum type="arabicPeriod"/>'
    else:
        ppr_inner = "<a:buNone/>"
    return '<a:p><a:pPr %s>%s</a:pPr><a:r>%s<a:t>%s</a:t></a:r></a:p>' % (" ".join(props), ppr_inner, run_props(spec), esc(text))


class SlideBuilder:
    def __init__(self):
        self.shapes = []
        self.next_id = 2
        self.top = 1.6
        self.chart_titles = []  # chart blocks, written as tables of their data

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def text_box(self, paragraphs_xml, left, top, width, height, name="Texto"):
        self.shapes.append(
            '<p:sp><p:nvSpPr><p:cNvPr id="%d" name="%s"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr>'
            '<a:xfrm><a:off x="%d" y="%d"/><a:ext cx="%d" cy="%d"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>'
            '</p:spPr><p:txBody><a:bodyPr wrap="square"><a:normAutofit/></a:bodyPr><a:lstStyle/>%s</p:txBody></p:sp>'
            % (self.new_id(), name, left * EMU, top * EMU, width * EMU, height * EMU, paragraphs_xml))

    def table(self, headers, rows, top):
        columns = max([len(headers or [])] + [len(r) for r in rows or []] + [1])
        width = int(11.5 * EMU / columns)
        grid = "".join('<a:gridCol w="%d"/>' % width for _ in range(columns))

        def row_xml(cells, bold):
            cells = list(cells) + [""] * (columns - len(cells))
            return '<a:tr h="370840">%s</a:tr>' % "".join(
                '<a:tc><a:txBody><a:bodyPr/><a:lstStyle/>%s</a:txBody><a:tcPr/></a:tc>'
                % paragraph("" if c is None else str(c), {"bold": bold, "font_size": 14}) for c in cells)
        body = (row_xml(headers, True) if headers else "") + "".join(row_xml(r, False) for r in rows or [])
        height = 0.4 * ((1 if headers else 0) + len(rows or []))
        self.shapes.append(
            '<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="%d" name="Tabla"/><p:cNvGraphicFramePr/><p:nvPr/>'
            '</p:nvGraphicFramePr><p:xfrm><a:off x="%d" y="%d"/><a:ext cx="%d" cy="%d"/></p:xfrm><a:graphic>'
            '<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblPr firstRow="1"/>'
            '<a:tblGrid>%s</a:tblGrid>%s</a:tbl></a:graphicData></a:graphic></p:graphicFrame>'
            % (self.new_id(), int(0.9 * EMU), int(top * EMU), width * columns, int(height * EMU), grid, body))
        return height


def image_size(data):
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", data[16:24])
    if data[:2] == b"\xff\xd8":
        stream = io.BytesIO(data[2:])
        while True:
            marker = stream.read(2)
            if len(marker) < 2 or marker[0] != 0xFF:
                break
            length = struct.unpack(">H", stream.read(2))[0]
            if marker[1] in (0xC0, 0xC1, 0xC2):
                height, width = struct.unpack(">xHH", stream.read(5))
                return width, height
            stream.seek(length - 2, 1)
    return 4, 3


def add_block(package, slide_part, builder, block):
    kind = block.get("type")
    top = float(block.get("top", builder.top))
    left = float(block.get("left", 0.9))
    if kind in ("text", "bullets", "numbered"):
        items = [block.get("text", "")] if kind == "text" else [str(i) for i in block.get("items") or []]
        bullet = {"bullets": "bullet", "numbered": "number"}.get(kind)
        spec = dict(block)
        spec.setdefault("font_size", 20)
        body = "".join(paragraph(item, spec, bullet) for item in items) or paragraph("", spec)
        height = float(block.get("height", max(0.6, 0.45 * len(items))))
        builder.text_box(body, left, top, float(block.get("width", 11.5)), height)
        builder.top = top + height + 0.2
    elif kind in ("table", "chart"):
        headers, rows = block.get("headers"), block.get("rows")
        if kind == "chart":  # no chart is drawn: its data is shown as a table, and the answer says so
            headers = [""] + [str(c) for c in block.get("categories") or []]
            rows = [[s.get("name", "")] + [str(v) for v in s.get("values") or []] for s in block.get("series") or []]
            builder.chart_titles.append(block.get("chart_title") or "")
            if block.get("chart_title"):
                builder.text_box(paragraph(block["chart_title"], {"bold": True, "font_size": 18}), left, top, 11.5, 0.5)
                top += 0.6
        builder.top = top + builder.table(headers, rows, top) + 0.2
    elif kind == "image":
        image_path = require_file(block.get("path"))
        with open(image_path, "rb") as handle:
            data = handle.read()
        extension = os.path.splitext(image_path)[1].lower().lstrip(".") or "png"
        extension = "jpeg" if extension == "jpg" else extension
        number = 1
        while "ppt/media/image%d.%s" % (number, extension) in package.parts:
            number += 1
        media = "ppt/media/image%d.%s" % (number, extension)
        package.parts[media] = data
        package.add_default(extension, "image/%s" % extension)
        rid = package.add_rel(slide_part, "image", "../media/" + media.rpartition("/")[2])
        pixels_w, pixels_h = image_size(data)
        width = float(block.get("width", 0) or 0)
        height = float(block.get("height", 0) or 0)
        if not width and not height:
            width = 6.0
        if not height:
            height = width * pixels_h / max(pixels_w, 1)
        if not width:
            width = height * pixels_w / max(pixels_h, 1)
        builder.shapes.append(
            '<p:pic><p:nvPicPr><p:cNvPr id="%d" name="Imagen"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill>'
            '<a:blip r:embed="%s"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm>'
            '<a:off x="%d" y="%d"/><a:ext cx="%d" cy="%d"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>'
            '</p:spPr></p:pic>' % (builder.new_id(), rid, int(left * EMU), int(top * EMU), int(width * EMU), int(height * EMU)))
        builder.top = top + height + 0.2
    elif kind == "shape":
        geometry = {"rectangle": "rect", "rounded_rectangle": "roundRect", "oval": "ellipse", "line": "line",
                    "arrow": "rightArrow"}.get(block.get("shape_type"), "rect")
        width, height = float(block.get("width", 3)), float(block.get("height", 1.5))
        fill = hex_color(block.get("fill_color"))
        border = hex_color(block.get("border_color"))
        line = ('<a:ln w="%d"><a:solidFill><a:srgbClr val="%s"/></a:solidFill></a:ln>'
                % (int(float(block.get("border_width", 1)) * 12700), border)) if border else ""
        text = paragraph(block.get("text", ""), block) if block.get("text") else "<a:p/>"
        builder.shapes.append(
            '<p:sp><p:nvSpPr><p:cNvPr id="%d" name="Forma"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>'
            '<a:off x="%d" y="%d"/><a:ext cx="%d" cy="%d"/></a:xfrm><a:prstGeom prst="%s"><a:avLst/></a:prstGeom>%s%s'
            '</p:spPr><p:txBody><a:bodyPr anchor="ctr"/><a:lstStyle/>%s</p:txBody></p:sp>'
            % (builder.new_id(), int(left * EMU), int(top * EMU), int(width * EMU), int(height * EMU), geometry,
               '<a:solidFill><a:srgbClr val="%s"/></a:solidFill>' % fill if fill else "", line, text))
        builder.top = top + height + 0.2
    else:
        raise HandlerError("tipo de bloque desconocido: %s" % kind)


def is_dark(color):
    r, g, b = int(color[0:2], 16), int(color[2:4], 16), int(color[4:6], 16)
    return 0.299 * r + 0.587 * g + 0.114 * b < 128


def add_slide(package, definition, charts=None):
    """Adds the slide; each chart block written as a table is appended to `charts` with its slide position."""
    layout = pick_layout(package, definition.get("layout"))
    number = 1
    while "ppt/slides/slide%d.xml" % number in package.parts:
        number += 1
    part = "ppt/slides/slide%d.xml" % number
    package.add_rel(part, "slideLayout", "../slideLayouts/" + layout["part"].rpartition("/")[2])
    builder = SlideBuilder()
    background = hex_color(definition.get("background_color"))
    title_color = hex_color(definition.get("title_color")) or ("FFFFFF" if background and is_dark(background) else None)
    title = definition.get("title")
    shapes = []
    placeholders = definition.get("placeholders")
    if title is not None:
        spec = {"color": title_color, "font_name": definition.get("title_font"), "bold": True}
        shapes.append('<p:sp><p:nvSpPr><p:cNvPr id="2" name="Título"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr>'
                      '</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>%s</p:txBody></p:sp>' % paragraph(title, spec))
    if isinstance(placeholders, dict):
        for index, value in placeholders.items():
            spec = value if isinstance(value, dict) else {"text": str(value)}
            items = spec.get("items")
            body = ("".join(paragraph(str(i), spec, "bullet") for i in items) if items
                    else paragraph(spec.get("text", ""), spec))
            shapes.append('<p:sp><p:nvSpPr><p:cNvPr id="%d" name="Marcador %s"/><p:cNvSpPr/><p:nvPr><p:ph idx="%s"/>'
                          '</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>%s</p:txBody></p:sp>'
                          % (builder.new_id(), esc(index), esc(index), body))
    else:
        for block in definition.get("content") or []:
            if not isinstance(block, dict):
                raise HandlerError("cada bloque de contenido debe ser un objeto")
            add_block(package, part, builder, block)
    bg = ('<p:bg><p:bgPr><a:solidFill><a:srgbClr val="%s"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>' % background
          if background else "")
    package.parts[part] = (DECL + (
        '<p:sld %s><p:cSld>%s<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
        '<p:grpSpPr/>%s%s</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>'
        % (NSDECL, bg, "".join(shapes), "".join(builder.shapes))).encode())
    package.add_override(part, SLIDE_TYPE)
    rid = package.add_rel("ppt/presentation.xml", "slide", "slides/slide%d.xml" % number)
    presentation = package.xml("ppt/presentation.xml")
    id_list = presentation.find(q("p:sldIdLst"))
    if id_list is None:
        id_list = etree.Element(q("p:sldIdLst"))
        master_list = presentation.find(q("p:sldMasterIdLst"))
        master_list.addnext(id_list)
    used = [int(s.get("id")) for s in id_list] or [255]
    slide_id = etree.SubElement(id_list, q("p:sldId"))
    slide_id.set("id", str(max(used) + 1))
    slide_id.set(q("r:id"), rid)
    package.parts["ppt/presentation.xml"] = dump(presentation)
    if definition.get("notes"):
        set_notes(package, part, definition["notes"])
    if charts is not None:
        position = len(id_list)
        charts.extend({"slide": position, "chart_title": title} for title in builder.chart_titles)
    return part


def set_notes(package, slide_part, text):
    for rel_type, target in package.targets(slide_part).values():
        if rel_type.endswith("/notesSlide") and target in package.parts:
            notes_part = target
            break
    else:
        number = 1
        while "ppt/notesSlides/notesSlide%d.xml" % number in package.parts:
            number += 1
        notes_part = "ppt/notesSlides/notesSlide%d.xml" % number
        package.add_rel(slide_part, "notesSlide", "../notesSlides/notesSlide%d.xml" % number)
        package.add_rel(notes_part, "slide", "../slides/" + slide_part.rpartition("/")[2])
        package.add_override(notes_part, NOTES_TYPE)
    body = "".join(paragraph(line, {}) for line in str(text).split("\n"))
    package.parts[notes_part] = (DECL + (
        '<p:notes %s><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
        '<p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id="2" name="Notas"/><p:cNvSpPr/><p:nvPr><p:ph type="body" idx="1"/>'
        '</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>%s</p:txBody></p:sp></p:spTree></p:cSld></p:notes>'
        % (NSDECL, body)).encode())


def set_title(package, title):
    if "docProps/core.xml" not in package.parts or title is None:
        return
    core = package.xml("docProps/core.xml")
    element = core.find(q("dc:title"))
    if element is None:
        element = etree.SubElement(core, q("dc:title"))
    element.text = title
    package.parts["docProps/core.xml"] = dump(core)


def create(request):
    path = created_path(request, ".pptx")
    template = request.get("template_path")
    package = from_template(template) if template else skeleton()
    set_title(package, request.get("title"))
    charts = []
    for definition in request.get("slides") or []:
        if not isinstance(definition, dict):
            raise HandlerError("cada slide debe ser un objeto")
        add_slide(package, definition, charts)
    package.save(path)
    result = {"success": True, "path": path, "total_slides": len(slide_parts(package))}
    if charts:
        result["charts_as_tables"] = charts
        result["note"] = ("Los bloques 'chart' se insertaron como tablas con sus datos (categorías en columnas, una "
                          "fila por serie); no se dibujó ningún gráfico y chart_type, width y height no se aplicaron.")
    return result


def edit(request):
    path = request.get("path")
    package = Package.open(path)
    results = []
    for op in request.get("operations") or []:
        kind = op.get("op_type")
        slides = slide_parts(package)
        number = op.get("slide_number")
        if number is not None and (number < 1 or number > len(slides)):
            raise HandlerError("slide_number %s fuera de rango: la presentación tiene %d slides" % (number, len(slides)))
        if kind == "replace_text":
            if not op.get("find"):
                raise HandlerError("replace_text necesita 'find'")
            count = 0
            for part in ([slides[number - 1]] if number else slides):
                slide = package.xml(part)
                for paragraph in slide.iter(q("a:p")):
                    count += replace_in_runs(paragraph, op["find"], op.get("replace") or "", SLIDE_RUNS)
                package.parts[part] = dump(slide)
            results.append("replace_text: %d reemplazos" % count)
        elif kind == "append_slide":
            content = [{"type": "text", "text": op["text"]}] if op.get("text") else []
            add_slide(package, {"title": op.get("title"), "content": content})
            results.append("append_slide")
        elif kind == "set_notes":
            if not number:
                raise HandlerError("set_notes necesita 'slide_number'")
            set_notes(package, slides[number - 1], op.get("text") or "")
            results.append("set_notes %d" % number)
        else:
            raise HandlerError("operación desconocida: %s" % kind)
    package.save(path, keeps_package_kind(path))
    return {"success": True, "path": path, "operations_applied": len(results), "results": results}


if __name__ == "__main__":
    run({"read": read, "create": create, "edit": edit})
