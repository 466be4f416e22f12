#include "state/state_registry.h"

#include <fmt/format.h>

namespace lumora::app {

core::Error StateRegistry::not_managed(std::string_view argument, std::string_view command) {
    return core::Error(StateError::NotManaged,
                       fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                                   "before using this command",
                                   argument, command));
}

}  // namespace lumora::app
