// What the browser tests of the approval card read in the page, in Chromium and in WebKitGTK alike.

/**
 * Whether the text `needle` inside the element `el` lies within the element's visible part, once the element is
 * scrolled to its end when `end` is set. Runs in the page (Playwright's `evaluate(textInView, [needle, end])`): it
 * uses nothing from outside its body.
 */
export function textInView(el, [needle, end = false]) {
  if (end) el.scrollTop = el.scrollHeight;
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.textContent.indexOf(needle);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + needle.length);
    const r = range.getBoundingClientRect();
    const b = el.getBoundingClientRect();
    return r.width > 0 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1 && r.left >= b.left - 1 && r.right <= b.right + 1;
  }
  return false;
}

/** Shell commands that hide their action from a plain rendering: [what, command, its line on the card, the action]. */
export function hidingCommands(dir) {
  return [
    ["padded", `ls -la ~/Documentos${" ".repeat(640)}; printf hecho > ${dir}/hecho.txt`,
      `$ ls -la ~/Documentos⟨640 espacios⟩; printf hecho > ${dir}/hecho.txt`, "printf hecho"],
    ["lines", `ls${"\n".repeat(40)}rm -rf ${dir}/datos`, `$ ls⟨40 saltos de línea⟩\nrm -rf ${dir}/datos`, "rm -rf"],
    ["direction", `touch "${dir}/informe\u202Efdp.sh"`, `$ touch "${dir}/informe⟨cambio de dirección U+202E⟩fdp.sh"`, "fdp.sh"],
  ];
}

/** The figures line the card states under a command. */
export function figuresOf(command) {
  const characters = [...command].length;
  const lines = command.split("\n").length;
  return `${characters.toLocaleString("es-MX")} caracteres · ${lines} ${lines === 1 ? "línea" : "líneas"}`;
}
