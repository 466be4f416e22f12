"""Shared plumbing of the document handler scripts: the request on standard input, the answer on standard output,
atomic writes, page ranges and the failure exit."""
import copy
import json
import os
import sys
import tempfile


class HandlerError(Exception):
    """A refusal or a failure the handler words itself: the tool's answer, reported with REFUSED_EXIT and the
    message on standard error (a broken library or interpreter leaves with exit code 1 instead)."""


# The exit code of a handler's own answer that nothing was done: the program passes the message on as the tool's
# answer, not as a failure of Python.
REFUSED_EXIT = 3


def read_request():
    data = sys.stdin.buffer.read().decode("utf-8")
    request = json.loads(data) if data.strip() else {}
    if not isinstance(request, dict):
        raise HandlerError("la solicitud no es un objeto JSON")
    return request


def answer(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False, indent=2, default=str))
    sys.stdout.write("\n")


def run(operations):
    """Dispatches the operation word to its operation; a refusal the handler words (HandlerError, a missing file)
    leaves with REFUSED_EXIT, any other failure with exit code 1, each with its text on stderr. The word is argv[1], or, for an interpreter started ahead of its call with "--warm", the first line
    of the input (the libraries are loaded by then; an empty input means the program no longer needs it)."""
    try:
        operation = sys.argv[1] if len(sys.argv) > 1 else ""
        if operation == "--warm":
            operation = sys.stdin.buffer.readline().decode("utf-8").strip()
            if not operation:
                sys.exit(0)
        if operation not in operations:
            raise HandlerError("operación desconocida: %s" % operation)
        request = read_request()
        answer(operations[operation](request))
    except HandlerError as error:
        sys.stderr.write(str(error) + "\n")
        sys.exit(REFUSED_EXIT)
    except FileNotFoundError as error:
        sys.stderr.write("Archivo no encontrado: %s\n" % (error.filename or error))
        sys.exit(REFUSED_EXIT)
    except Exception as error:  # the library's own failures reach the model as text
        sys.stderr.write("%s: %s\n" % (type(error).__name__, error))
        sys.exit(1)


def require_file(path):
    if not path or not os.path.isfile(path):
        raise HandlerError("Archivo no encontrado: %s" % path)
    return path


def save_atomically(path, save):
    """Calls save(temporary_path) in the target's folder, then renames over the target: a failed write never
    leaves a half-written file in place of the old one."""
    folder = os.path.dirname(os.path.abspath(path)) or "."
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=".lumora-", suffix=os.path.splitext(path)[1], dir=folder)
    os.close(handle)
    try:
        save(temporary)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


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
    breaks: run or paragraph children shown as one character, with what they are called in a message;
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
            add(element, None, None, char, name)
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


def replace_in_runs(paragraph, find, replace, layout):
    """Replaces every `find` in the paragraph's shown text and returns the count. Only the runs that hold a match
    change: the new text goes into the match's first run and the other runs the match touched lose their part of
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
