// The document a mail body is shown in: remote HTML written by strangers, cleaned and wrapped for a frame that runs
// no script and has no origin. The cleaning drops active content and every remote address an element would load
// by itself (images, frames, style sheets); the page's own policy then refuses any load that slipped through, so
// opening an e-mail sends no request (no tracking pixels). Links would open in a new window, which a frame without
// "allow-popups" refuses, so a click never turns the frame into a remote page either.
const DROPPED = new Set(["script", "iframe", "frame", "frameset", "object", "embed", "applet", "form", "input", "button", "select", "textarea", "meta", "base", "link", "noscript", "template", "svg", "math"]);
const LOADING_ATTRIBUTES = ["src", "srcset", "background", "poster", "lowsrc", "dynsrc", "action", "formaction", "xlink:href"];
const SAFE_LINK = /^(https?:|mailto:|#)/i;
const INLINE_IMAGE = /^data:image\/(png|gif|jpe?g|webp|bmp);base64,/i;

const POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";
const FRAME_STYLE =
  "body{margin:0;padding:16px;font:14px/1.5 system-ui,sans-serif;color:#1f2937;background:#fff;overflow-wrap:anywhere}" +
  "img{max-width:100%;height:auto}table{max-width:100%}pre{white-space:pre-wrap}";

/** The body's HTML without active content, event handlers, script addresses or remote loads. */
export function cleanMailHtml(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const el of Array.from(doc.querySelectorAll("*"))) {
    const tag = el.tagName.toLowerCase();
    if (DROPPED.has(tag)) {
      el.remove();
      continue;
    }
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      const value = attr.value.trim();
      if (name.startsWith("on")) el.removeAttribute(attr.name);
      else if (name === "href" && !SAFE_LINK.test(value)) el.removeAttribute(attr.name);
      else if (name === "src" && tag === "img" && INLINE_IMAGE.test(value)) continue;
      else if (LOADING_ATTRIBUTES.includes(name)) el.removeAttribute(attr.name);
      else if (name === "style" && /url\s*\(|expression\s*\(|@import/i.test(value)) el.removeAttribute(attr.name);
    }
  }
  return doc.body.innerHTML;
}

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The whole `srcdoc` of the reading frame for a body of the given type ("html" or "text"). */
export function mailFrameDocument(body: string, contentType?: string): string {
  const content = (contentType ?? "html").toLowerCase() === "text" ? `<pre>${escapeText(body)}</pre>` : cleanMailHtml(body);
  return (
    `<!doctype html><html><head><meta charset="utf-8">` +
    `<meta http-equiv="Content-Security-Policy" content="${POLICY}"><base target="_blank">` +
    `<style>${FRAME_STYLE}</style></head><body>${content}</body></html>`
  );
}
