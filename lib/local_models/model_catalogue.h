// The local model catalogue: one row per local component (the MobileNet image model, the local vision-language
// model, the embedding model, the PDF library), rebuilt on every call from a fixed table and the file system.
// It only reads (the models folder may be created by looking it up).
//
// Log module "model_download". Thread-safety: safe from any thread; calls may overlap with downloads.
#pragma once

#include <vector>

#include "local_models/download_status.h"
#include "log/folders.h"

namespace lumora::local_models {

// Exactly four rows: "mobilenetv3_small", "phi3_vision", "multilingual_e5_small", "pdfium", in that order. A
// check that fails only makes its row not installed or its location null.
std::vector<LocalModelInfo> get_available_models(const Folders& folders);

}  // namespace lumora::local_models
