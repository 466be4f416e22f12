// Giving back the executable's start-up pages. Starting maps much of the program's machine code and read-only data
// (the schema set-up, the configuration readers, the command table's construction, the SQLite code that opens the
// database), and the pages stay in the process's resident set although the idle window runs little of that code.
// Once the first screen has settled, `release_code_pages` drops the executable's read-only mappings from the
// process; they stay in the system's file cache, so a page the program runs again comes back with a minor fault,
// without reading the disk.
//
// Only mappings the program never wrote are released: the segments without write permission in the executable's
// program headers. The relocated read-only data (RELRO) lies in the writable segment and is never touched, as are
// shared libraries, whose pages other processes share anyway.
//
// Thread-safety: may be called from any thread at any time; other threads keep running the code being released.
#pragma once

#include <cstddef>

namespace lumora::app {

// Releases the executable's read-only segments; returns the bytes covered (0 when none could be released).
std::size_t release_code_pages();

}  // namespace lumora::app
