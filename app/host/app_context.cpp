#include "host/app_context.h"

namespace lumora::host {

AppContext build_app_context(const AssetSet& assets) {
    AppContext context;
    context.assets = &assets;
    return context;
}

}  // namespace lumora::host
