"""Shared plumbing of the document handler scripts: the request on standard input, the answer on standard output,
atomic writes, page ranges and the failure exit."""
import json
import os
import sys
import tempfile


class HandlerError(Exception):
    """A failure reported to the model as the script's error (non-zero exit, message on standard error)."""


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
    """Dispatches the operation word to its operation; every failure leaves with exit code 1 and its text on
    stderr. The word is argv[1], or, for an interpreter started ahead of its call with "--warm", the first line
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
        sys.exit(1)
    except FileNotFoundError as error:
        sys.stderr.write("Archivo no encontrado: %s\n" % (error.filename or error))
        sys.exit(1)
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
