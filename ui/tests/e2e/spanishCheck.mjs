// Reads every text a person sees on the page (text nodes of visible elements, and the names screen readers and
// tooltips give: aria-label, title, placeholder) and returns those that read as English. A back end's own words
// shown on purpose after "Detalle:" are left out; the generic sentence that stands in for an English text no
// mapping knows is flagged, since every text these screens show should have its own Spanish sentence.
const ENGLISH = new Set(
  ("the to of is are was were not found failed failure could cannot please with for from into unknown missing invalid " +
    "empty only already running available skipped downloading discovering storing checking syncing deleting preparing " +
    "extracting extraction indexing processing installed successfully message messages conversation session sign login " +
    "user and or but this that these those your you unable denied refused retry network request response returned " +
    "directory folder file files model models download downloaded database connection server mail expired authenticated " +
    "items item close minimize maximize sidebar settings loading").split(/\s+/),
);
// Names that stay as they are in a Spanish window.
const NAMES = /\b(?:Microsoft(?: 365)?|Outlook|Teams|OneDrive|OneNote|Lumora(?: Desktop)?|MobileNet V3|Email|PDF)\b/g;
const GENERIC = ["Se produjo un error inesperado.", "Tarea en segundo plano"];

function englishWords(text) {
  const words = text.replace(NAMES, " ").toLowerCase().split(/[^a-záéíóúüñ']+/).filter(Boolean);
  return words.filter((w) => ENGLISH.has(w));
}

/** The visible texts of `page` that read as English (with the words that gave them away). */
export async function englishOnScreen(page) {
  const shown = await page.evaluate(() => {
    const out = [];
    const visible = (el) => el && el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      if (text && visible(node.parentElement) && !node.parentElement.closest("script, style")) out.push(text);
    }
    for (const el of document.querySelectorAll("[aria-label], [title], [placeholder]")) {
      if (!visible(el)) continue;
      for (const name of ["aria-label", "title", "placeholder"]) if (el.getAttribute(name)) out.push(el.getAttribute(name));
    }
    return out;
  });
  const flagged = [];
  for (const text of shown) {
    const own = text.split("Detalle:")[0];
    const words = englishWords(own);
    if (words.length) flagged.push(`${text}  [${words.join(", ")}]`);
    else if (GENERIC.some((g) => own.includes(g))) flagged.push(`${text}  [generic sentence]`);
  }
  return [...new Set(flagged)];
}
