// The document a OneNote page is read in. Page HTML is written by other people: it is cleaned here (active
// content, handlers, script addresses and remote loads removed; formatting, tables, links and inline pictures kept)
// and shown in a frame that runs no script, whose own policy refuses any load that slipped through. The back end
// has already turned the page's pictures into inline images, so reading a page sends no request.
import { defuseHandlers } from "@/lib/defuseHandlers";

export { defuseHandlers };

const DROPPED = new Set([
  "script", "iframe", "frame", "frameset", "object", "embed", "applet", "form", "input", "button", "select", "textarea", "option",
  "meta", "base", "link", "noscript", "template", "svg", "math", "audio", "video", "source", "track", "portal",
]);
const LOADING_ATTRIBUTES = new Set(["src", "srcset", "background", "poster", "lowsrc", "dynsrc", "action", "formaction", "xlink:href", "ping", "data"]);
const SAFE_LINK = /^(https?:|mailto:|#)/i;
const INLINE_IMAGE = /^data:image\/(png|gif|jpe?g|webp|bmp);base64,/i;

const POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";
const FRAME_STYLE =
  "body{margin:0;padding:16px 20px;font:14px/1.55 system-ui,sans-serif;color:#1f2937;background:#fff;overflow-wrap:anywhere}" +
  "img{max-width:100%;height:auto}table{border-collapse:collapse;max-width:100%}td,th{border:1px solid #d1d5db;padding:4px 6px;vertical-align:top}" +
  "pre{white-space:pre-wrap}a{color:#2563eb}";

/** The page's HTML without active content, event handlers, script addresses or remote loads. */
export function cleanPageHtml(html: string): string {
  const doc = new DOMParser().parseFromString(defuseHandlers(html), "text/html");
  for (const el of Array.from(doc.body.querySelectorAll("*"))) {
    const tag = el.tagName.toLowerCase();
    if (DROPPED.has(tag)) {
      el.remove();
      continue;
    }
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const value = attr.value.trim();
      if (name.startsWith("on") || name.startsWith("data-dropped-on")) el.removeAttribute(attr.name);
      else if (name === "href") {
        if (!SAFE_LINK.test(value)) el.removeAttribute(attr.name);
      } else if (name === "src" && tag === "img" && INLINE_IMAGE.test(value)) continue;
      else if (LOADING_ATTRIBUTES.has(name)) el.removeAttribute(attr.name);
      else if (name === "style" && /url\s*\(|expression\s*\(|@import|javascript:/i.test(value)) el.removeAttribute(attr.name);
    }
    if (tag === "img" && !el.hasAttribute("src")) el.remove();
  }
  return doc.body.innerHTML.trim();
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const looksLikeHtml = (text: string) => /<\/?[a-z][^>]*>/i.test(text);

/** The cleaned body, or the page's plain text (what the back end answers for a page stored without HTML). */
export function pageBody(content: string | null | undefined): string {
  if (!content?.trim()) return "";
  return looksLikeHtml(content) ? cleanPageHtml(content) : `<pre>${escapeText(content.trim())}</pre>`;
}

/** The whole `srcdoc` of the reading frame for a cleaned body. */
export function pageFrameDocument(body: string): string {
  return (
    `<!doctype html><html><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${POLICY}">` +
    `<style>${FRAME_STYLE}</style></head><body>${body}</body></html>`
  );
}

/** The address a click inside the page should open in the browser, or null when the click is no such link. */
export function linkTarget(target: EventTarget | null): string | null {
  const el = target as Element | null;
  const link = el && typeof el.closest === "function" ? el.closest("a[href]") : null;
  const href = link?.getAttribute("href")?.trim() ?? "";
  return /^(https?:|mailto:)/i.test(href) ? href : null;
}
