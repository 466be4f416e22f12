// Event-handler attributes are renamed before remote HTML is parsed into an inert document: the engine reports every
// handler it parses as a content-policy violation even in a document that never runs. Each tag is read attribute by
// attribute, quoted values whole, so text inside a value ("/online" in an address, "on" in a title) is never taken
// for an attribute name. Linear on any text. The renamed attributes ("data-dropped-on…") fall to the caller's
// allow-list.
const ATTRIBUTE = /([^\s/>"'=]+)((?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'>]*))?)/g;

export const defuseHandlers = (html: string) =>
  html.replace(/<([a-zA-Z][^<>]*)>/g, (_tag, inner: string) => {
    const name = /^[^\s/]*/.exec(inner)![0];
    const rest = inner
      .slice(name.length)
      .replace(ATTRIBUTE, (_m, attr: string, value: string) => `${/^on/i.test(attr) ? `data-dropped-${attr}` : attr}${value}`);
    return `<${name}${rest}>`;
  });
