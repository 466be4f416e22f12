#include "extract/extract_error.h"

namespace lumora::extract {

core::Error make_error(ExtractError code, std::string message) { return core::Error(code, std::move(message)); }

}  // namespace lumora::extract
