#include "host/app_context.h"

namespace lumora::host {

std::string_view build_version() { return LUMORA_VERSION; }

AppContext build_app_context(const AssetSet& assets) {
    AppContext context;
    context.assets = &assets;
    return context;
}

}  // namespace lumora::host
