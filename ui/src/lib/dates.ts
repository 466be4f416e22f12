// The page's dates are Spanish wherever they are shown, whatever the browser's own locale: every date and time
// is formatted through a formatter from here. Formatters are kept per set of options, as building one costs more
// than formatting a value.
const LOCALE = "es-MX";
const formatters = new Map<string, Intl.DateTimeFormat>();

/** The Spanish formatter for `options`, built once. */
export function spanishDateFormat(options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify(options);
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(LOCALE, options);
    formatters.set(key, format);
  }
  return format;
}

/** `date` in Spanish with `options`. */
export function formatSpanishDate(date: Date, options: Intl.DateTimeFormatOptions): string {
  return spanishDateFormat(options).format(date);
}
