// The front end compiled into this program (generated at build time from its `dist` folder by
// lumora-embed-assets). The product embeds the real front end; the test programs may embed a fixture instead.
#pragma once

#include "host/asset_set.h"

namespace lumora::host {

const AssetSet& embedded_assets();

}  // namespace lumora::host
