"""Shared plumbing of the document handler scripts: the request on standard input, the answer on standard output,
atomic writes, page ranges and the failure exit."""
import copy
import json
import os
import re
import sys
import tempfile
import zipfile
from xml.etree import ElementTree


class HandlerError(Exception):
    """A refusal or a failure the handler words itself: the tool's answer, reported with REFUSED_EXIT and the
    message on standard error (only a script that cannot even start, its libraries missing, leaves with exit code 1)."""


# The exit code of a handler's own answer that nothing was done: the program passes the message on as the tool's
# answer, not as a failure of Python.
REFUSED_EXIT = 3
NOT_A_PACKAGE = "No se pudo abrir el archivo y no cambió: no es un documento de Office válido o está dañado."


def read_request():
    data = sys.stdin.buffer.read().decode("utf-8")
    request = json.loads(data) if data.strip() else {}
    if not isinstance(request, dict):
        raise HandlerError("la solicitud no es un objeto JSON")
    return request


def answer(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False, indent=2, default=str))
    sys.stdout.write("\n")


def run(operations, writes=("create", "edit")):
    """Dispatches the operation word to its operation; every failure leaves with REFUSED_EXIT and one Spanish
    sentence on stderr (a refusal the handler words, a missing file, or what the library could not do), so the
    model reads the tool's answer and never a script error. The texts of a writing operation pass
    `written_texts` first. The word is argv[1], or, for an interpreter started ahead of its call with "--warm",
    the first line of the input (the libraries are loaded by then; an empty input means the program no longer
    needs it)."""
    try:
        operation = sys.argv[1] if len(sys.argv) > 1 else ""
        if operation == "--warm":
            operation = sys.stdin.buffer.readline().decode("utf-8").strip()
            if not operation:
                sys.exit(0)
        if operation not in operations:
            raise HandlerError("operación desconocida: %s" % operation)
        request = read_request()
        if operation in writes:
            request = written_texts(request)
        answer(operations[operation](request))
    except HandlerError as error:
        sys.stderr.write(str(error) + "\n")
        sys.exit(REFUSED_EXIT)
    except FileNotFoundError as error:
        sys.stderr.write("Archivo no encontrado: %s\n" % (error.filename or error))
        sys.exit(REFUSED_EXIT)
    except zipfile.BadZipFile:
        sys.stderr.write(NOT_A_PACKAGE + "\n")
        sys.exit(REFUSED_EXIT)
    except Exception as error:  # what the library could not do, in a sentence of the tool's own
        detail = str(error).strip()
        detail = type(error).__name__ + (": " + _excerpt(detail, 200) if detail else "")
        sys.stderr.write("No se completó la operación y el archivo no cambió: la biblioteca de Python no pudo "
                         "procesarlo (%s).\n" % detail)
        sys.exit(REFUSED_EXIT)


# Control characters a document can hold, each written as the format's own element.
KEPT_CONTROLS = "\t\n"
CONTROL_NAMES = {"\x00": "nulo", "\x07": "campana", "\x08": "retroceso", "\x0b": "tabulación vertical",
                 "\x0c": "salto de página", "\r": "retorno de carro", "\x1b": "escape"}


def written_text(text):
    """The one rule for a text a tool writes: line feeds and tabs stay (each format writes them as its own break),
    a carriage return before a line feed is dropped, and any other control character (which no Office format can
    hold) is refused naming it."""
    if "\r\n" in text:
        text = text.replace("\r\n", "\n")
    for char in text:
        code = ord(char)
        if (code < 0x20 and char not in KEPT_CONTROLS) or code in (0xFFFE, 0xFFFF) or 0xD800 <= code <= 0xDFFF:
            name = CONTROL_NAMES.get(char, "carácter de control" if code < 0x20 else "carácter no válido")
            raise HandlerError(
                "No se escribió nada porque el texto nuevo tiene el carácter U+%04X (%s), que un documento no puede "
                "guardar; quítalo o usa un salto de línea o una tabulación en su lugar." % (code, name))
    return text


def written_texts(value, key=""):
    """`written_text` over every string of a request, paths left as they are."""
    if isinstance(value, str):
        return value if key.endswith("path") else written_text(value)
    if isinstance(value, list):
        return [written_texts(v) for v in value]
    if isinstance(value, dict):
        return {k: written_texts(v, str(k)) for k, v in value.items()}
    return value


# The names of macro-enabled Office files. A file under one must hold a macro project, or the desktop programs
# refuse to open it; a new file made here never has one (a template's project is refused, not copied).
MACRO_ENABLED_NAMES = (".xlsm", ".xltm", ".xlam", ".docm", ".dotm", ".pptm", ".potm", ".ppsm", ".ppam", ".sldm")


def created_path(request, plain_extension):
    """The path of the file a create operation writes: refused before anything is written when the request has
    none, or when it names a macro-enabled file (`plain_extension` is the name the new file can have)."""
    path = request.get("path")
    if not path:
        raise HandlerError("falta 'path'")
    extension = os.path.splitext(path)[1]
    if extension.lower() in MACRO_ENABLED_NAMES:
        raise HandlerError("No se creó el archivo: %s es la extensión de un archivo con macros y esta herramienta no "
                           "puede crear macros; usa la extensión %s." % (extension, plain_extension))
    return path


def require_file(path):
    if not path or not os.path.isfile(path):
        raise HandlerError("Archivo no encontrado: %s" % path)
    return path


def save_atomically(path, save, check=None):
    """Calls save(temporary_path) in the target's folder, then check(temporary_path) when given (it raises to
    refuse what was written), then renames over the target: a failed or refused write never leaves a half-written
    file in place of the old one."""
    folder = os.path.dirname(os.path.abspath(path)) or "."
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=".lumora-", suffix=os.path.splitext(path)[1], dir=folder)
    os.close(handle)
    try:
        save(temporary)
        if check is not None:
            check(temporary)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


PACKAGE_RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CONTENT_TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
OFFICE_DOCUMENT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
MACRO_PART = re.compile(r"(^|/)vba[A-Za-z]*\.(bin|xml)$")


def package_kind(path):
    """The main part's content type and the macro project's parts (name -> bytes) of an Office package."""
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        main = None
        if "_rels/.rels" in names:
            for rel in ElementTree.fromstring(archive.read("_rels/.rels")):
                if rel.get("Type") == OFFICE_DOCUMENT:
                    main = "/" + rel.get("Target", "").lstrip("/")
        content_type = None
        if "[Content_Types].xml" in names:
            for override in ElementTree.fromstring(archive.read("[Content_Types].xml")).iter(CONTENT_TYPES + "Override"):
                if override.get("PartName") == main:
                    content_type = override.get("ContentType")
        return content_type, {n: archive.read(n) for n in names if MACRO_PART.search(n)}


def is_macro_enabled(content_type):
    return bool(content_type) and "macroEnabled" in content_type


def keeps_package_kind(original):
    """A check for `save_atomically`: the saved package keeps the original's main content type (a macro-enabled or
    template file stays one) and its macro project byte for byte; otherwise nothing is written."""
    before = package_kind(original)

    def check(saved):
        after = package_kind(saved)
        if after[0] != before[0] or any(after[1].get(n) != data for n, data in before[1].items()):
            what = "sus macros" if before[1] or is_macro_enabled(before[0]) else "su tipo de archivo"
            raise HandlerError("No se editó el archivo y no cambió: al guardarlo se perderían %s." % what)
    return check


def parse_page_range(text, count):
    """"3", "2-5", "3-", "1,4-6" as 0-based page indexes within `count` pages, in order, without repeats."""
    if text is None or str(text).strip() == "":
        return list(range(count))
    pages = []
    for part in str(text).split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            first, _, last = part.partition("-")
            start = int(first) if first.strip() else 1
            end = int(last) if last.strip() else count
        else:
            start = end = int(part)
        for number in range(max(start, 1), min(end, count) + 1):
            if number - 1 not in pages:
                pages.append(number - 1)
    return pages


def hex_color(text):
    """"FF0000", "#ff0000" or ARGB "FFFF0000" as six upper-case hex digits; None when it is not a colour."""
    if not isinstance(text, str):
        return None
    value = text.strip().lstrip("#").upper()
    if len(value) == 8:
        value = value[2:]
    if len(value) != 6 or any(c not in "0123456789ABCDEF" for c in value):
        return None
    return value


class RunLayout:
    """How a format lays out a paragraph's text in runs, for `replace_in_runs`. Tags are Clark names.

    runs: run elements, whose text may be joined with their siblings' (the boundary is the run's parent);
    sealed_runs: run-like elements whose text is joined with nothing else (a field's shown value);
    containers: elements holding runs (a hyperlink, an inserted change), each a boundary of its own;
    passive: paragraph or run children that hold no shown text and may lie inside a match (properties, proofing
    marks); text: the text element of a run;
    marks: elements that hold no shown text but keep a place in it (deleted text, a bookmark's or a comment
    range's ends), with what they are called: a match may start or end at one, never hold one inside, since the
    new text would move it;
    written_breaks: characters of a replacement written as elements: char -> (tag, True when the element stands
    inside the run, beside its text, or False when it stands between runs, the run being split around it);
    breaks: run or paragraph children shown as one character (or a function of the element giving it), with what
    they are called in a message;
    names: what other elements are called in a message; anything not named here is "un elemento que no es texto".
    """

    def __init__(self, runs, text, sealed_runs=(), containers=(), passive=(), breaks=None, names=None,
                 boundaries=None, preserve_space=False, marks=None, written_breaks=None):
        self.runs = set(runs)
        self.text = text
        self.sealed_runs = set(sealed_runs)
        self.containers = set(containers)
        self.passive = set(passive)
        self.breaks = breaks or {}
        self.names = names or {}
        self.boundaries = boundaries or {}
        self.preserve_space = preserve_space
        self.marks = marks or {}
        self.written_breaks = written_breaks or {}


XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"


class _Piece:
    __slots__ = ("element", "run", "boundary", "text", "start", "end", "barrier")

    def __init__(self, element, run, boundary, text, start, barrier=None):
        self.element, self.run, self.boundary, self.text = element, run, boundary, text
        self.start, self.end, self.barrier = start, start + len(text), barrier


def _pieces(paragraph, layout):
    """The paragraph's text as pieces in order: text pieces of runs, and barriers for what is not text: a tab or
    a break as its one character, a picture or a note's reference as an empty piece where it stands."""
    pieces = []
    at = [0]

    def add(element, run, boundary, text, barrier=None):
        pieces.append(_Piece(element, run, boundary, text, at[0], barrier))
        at[0] += len(text)

    def barrier(element):
        tag = element.tag
        if tag in layout.breaks:
            char, name = layout.breaks[tag]
            add(element, None, None, char(element) if callable(char) else char, name)
        else:  # takes no place in the text searched: a match may run over it, and is then refused
            add(element, None, None, "", layout.names.get(tag, "un elemento que no es texto"))

    def walk_run(run, boundary):
        for child in run:
            if not isinstance(child.tag, str) or child.tag in layout.passive:
                continue
            if child.tag == layout.text:
                add(child, run, boundary, child.text or "")
            else:
                barrier(child)

    def walk(parent):
        for child in parent:
            if not isinstance(child.tag, str) or child.tag in layout.passive:
                continue
            if child.tag in layout.marks:
                add(child, None, None, "", layout.marks[child.tag])
            elif child.tag in layout.runs:
                walk_run(child, parent)
            elif child.tag in layout.sealed_runs:
                walk_run(child, child)
            elif child.tag in layout.containers:
                walk(child)
            else:
                barrier(child)

    walk(paragraph)
    return pieces


def shown_text(paragraph, layout):
    """The paragraph's text as a reader sees it and as `replace_in_runs` matches it: runs in hyperlinks, fields and
    tracked insertions included, deleted text left out, a tab or a line break as its character."""
    return "".join(p.text for p in _pieces(paragraph, layout))


def _set_text(element, text, layout):
    element.text = text
    if layout.preserve_space and text and (text[0].isspace() or text[-1].isspace()):
        element.set(XML_SPACE, "preserve")


def _write_breaks(piece, text, layout):
    """Sets the piece's text to `text`, writing its break characters as the layout's elements: inside the run
    (a Word tab or line break beside the text) or between runs (a slide's line break, the run split around it, each
    part keeping the run's properties). Returns False when `text` holds none."""
    chars = [c for c in layout.written_breaks if c in text]
    if not chars or piece.run is None or piece.run.tag not in layout.runs:
        return False
    element, run = piece.element, piece.run
    parts, current = [], ""
    for c in text:
        if c in layout.written_breaks:
            parts.append(current)
            parts.append(c)
            current = ""
        else:
            current += c
    parts.append(current)
    make = element.makeelement
    if all(inside for _, inside in (layout.written_breaks[c] for c in chars)):
        at = list(run).index(element)
        run.remove(element)
        for part in parts:
            if part in layout.written_breaks:
                new = make(layout.written_breaks[part][0], {})
            elif part:
                new = make(element.tag, {})
                _set_text(new, part, layout)
            else:
                continue
            run.insert(at, new)
            at += 1
        return True
    # Between runs: the first part stays in this run; each break and each later part follow it.
    _set_text(element, parts[0], layout)
    properties = [copy.deepcopy(c) for c in run if c.tag != element.tag and c.tag in layout.passive]
    after = run
    for part in parts[1:]:
        if part in layout.written_breaks:
            new = make(layout.written_breaks[part][0], {})
            for prop in properties:
                new.append(copy.deepcopy(prop))
        elif part:
            new = make(run.tag, {})
            for prop in properties:
                new.append(copy.deepcopy(prop))
            t = make(element.tag, {})
            _set_text(t, part, layout)
            new.append(t)
        else:
            continue
        after.addnext(new)
        after = new
    if not parts[0]:  # nothing left before the first break: the run itself goes
        run.getparent().remove(run)
    return True


def _excerpt(text, limit=60):
    text = text.strip()
    return text if len(text) <= limit else text[:limit - 1] + "…"


def replace_in_runs(paragraph, find, replace, layout, changed=None):
    """Replaces every `find` in the paragraph's shown text and returns the count; the runs that received the new
    text are appended to `changed` when given. Only the runs that hold a match change: the new text goes into the match's first run and the other runs the match touched lose their part of
    it; every other element of the paragraph (notes' and comments' references, pictures, fields, hyperlinks,
    bookmarks) stays where it was. A match that crosses something that is not text, or the edge of a hyperlink or
    a field, raises HandlerError before anything changed."""
    pieces = _pieces(paragraph, layout)
    shown = "".join(p.text for p in pieces)
    matches = []
    start = shown.find(find)
    while start >= 0:
        matches.append((start, start + len(find)))
        start = shown.find(find, start + len(find))
    if not matches:
        return 0
    for s, e in matches:
        touched = [p for p in pieces if p.start < e and p.end > s and not p.barrier]
        crossed = next((p for p in pieces if p.barrier and (p.start < e and p.end > s if p.text else s < p.start < e)),
                       None)
        if crossed is None:
            boundaries = {id(p.boundary) for p in touched}
            if len(boundaries) > 1:
                inner = next(p.boundary for p in touched if p.boundary is not paragraph)
                crossed_name = layout.boundaries.get(inner.tag, "el borde de un elemento del párrafo")
            else:
                continue
        else:
            crossed_name = crossed.barrier
        raise HandlerError(
            "No se reemplazó nada y el documento no cambió: «%s» cruza %s en el párrafo «%s». Reemplaza por "
            "separado el texto de cada lado." % (find, crossed_name, _excerpt(shown)))
    for piece in pieces:
        if piece.barrier:
            continue
        overlapping = [(s, e) for s, e in matches if s < piece.end and e > piece.start]
        if not overlapping:
            continue
        out = []
        position = piece.start
        for s, e in overlapping:
            out.append(piece.text[position - piece.start:max(s, piece.start) - piece.start])
            if piece.start <= s < piece.end:
                out.append(replace)
            position = min(e, piece.end)
        out.append(piece.text[position - piece.start:])
        text = "".join(out)
        replaced_here = any(piece.start <= s < piece.end for s, _ in overlapping)
        if replaced_here and changed is not None:
            changed.append(piece.run)
        if replaced_here and _write_breaks(piece, text, layout):
            continue
        if text:
            _set_text(piece.element, text, layout)
            continue
        # An emptied text goes, and so does a run left with nothing but its properties.
        run = piece.run
        run.remove(piece.element)
        if run.tag in layout.runs and run.getparent() is not None and all(
                not isinstance(c.tag, str) or c.tag in layout.passive for c in run):
            run.getparent().remove(run)
    return len(matches)
