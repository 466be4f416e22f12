// A GIO input stream over one part of an open file, so that the window's local-file scheme hands WebKit the
// file as it is read instead of a copy of it in memory.
//
// Thread-safety: a stream is read by one thread at a time (GIO runs asynchronous reads on its own threads);
// the file it shares may be read by others at the same time (reads are positioned).
#pragma once

#include "host/asset_request.h"

typedef struct _GInputStream GInputStream;

namespace lumora::host {

// A new stream (owned by the caller) yielding `part.length` bytes of the file from `part.offset`; a file that
// ends early fails the read that reaches its end.
GInputStream* file_part_stream_new(FileBody part);

}  // namespace lumora::host
