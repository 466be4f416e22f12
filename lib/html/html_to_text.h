// HTML to plain text: the one converter of the program, for page, mail and message bodies and any other HTML whose
// words are to be indexed or read. It parses with gumbo (so entities are decoded and broken markup is repaired the
// way browsers do) and renders the tree in plain form with unlimited line width:
// - markup is dropped; the text of every element is kept, unknown elements included, except the contents of
//   script, style, head, template, noscript, svg and math;
// - white space runs collapse to one space, as a browser shows them; <pre> keeps its own;
// - block elements (paragraphs, headings, divs, list items, table rows, …) start and end lines, <br> ends a line;
// - list items start with "* " (or "1. ", "2. ", … inside <ol>), table cells of one row are joined by " | ",
//   an image shows its alt text;
// - the result holds no blank lines, no line with leading or trailing blanks, and valid UTF-8 (invalid input bytes
//   come out as U+FFFD).
// Conversion never fails and takes time linear in the input: elements nested more than a few hundred levels deep
// are flattened into their ancestor at that depth (their text is kept).
//
// Thread-safety: pure function, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora::html {

std::string html_to_text(std::string_view html);

}  // namespace lumora::html
