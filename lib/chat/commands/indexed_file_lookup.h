// The run's lookup of indexed files: a file a shell command printed becomes a citable source when the index
// knows it — by its exact path, else by its file name (the first indexed file of that name).
//
// Thread-safety: the lookup may be called from any thread at once; each call borrows one pool connection per
// query and blocks its caller until answered.
#pragma once

#include <memory>

#include "chat/tooling/citations.h"
#include "store/db_pool.h"

namespace lumora::chat {

// Every database failure reads as "not indexed".
SourceLookup indexed_file_lookup(std::shared_ptr<store::DbPool> pool);

}  // namespace lumora::chat
