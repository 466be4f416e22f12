// The verified manifest of the embedding model's download: the repository, the commit the files are taken from,
// and each file's repository path, length and SHA-256. These values are deployment data (the `fastembed_manifest`
// endpoint setting, see config/endpoints.h); a build that names none cannot download the model.
//
// The manifest is JSON text:
//   {"repository": "intfloat/multilingual-e5-small",
//    "revision": "<40 hexadecimal digits: a commit id, never a branch or tag>",
//    "files": [{"name": "config.json", "size": 655, "sha256": "<64 hexadecimal digits>"}, ...]}
// `files` names each of the model's five repository files (embeddings/model_files.h) exactly once, in any order;
// every size is a positive integer. The parsed manifest lists them in download order, digests in lower case.
//
// Thread-safety: a pure function.
#pragma once

#include <string_view>

#include "core/error.h"
#include "embeddings/model_download.h"

namespace lumora::embeddings {

// Errors (English, for the log) name what is wrong: "empty manifest", "revision is not a commit id", ...
core::Result<ModelManifest> parse_model_manifest(std::string_view text);

}  // namespace lumora::embeddings
