#include "host/chosen_paths.h"

#include <nlohmann/json.hpp>

namespace lumora::host {

std::vector<std::string> chosen_paths_of(const IpcReply& reply) {
    std::vector<std::string> out;
    if (!reply.ok) return out;
    const auto value = core::Json::parse(reply.value, nullptr, false);
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

bool ChosenPathsPlatform::call(std::string_view plugin, std::string_view operation, const core::Json& args,
                               ReplyFn reply) {
    if (plugin != "dialog" || (operation != "open" && operation != "save") || !on_chosen_)
        return inner_.call(plugin, operation, args, std::move(reply));
    return inner_.call(plugin, operation, args, [on_chosen = on_chosen_, reply = std::move(reply)](IpcReply answer) {
        const auto paths = chosen_paths_of(answer);
        if (!paths.empty()) on_chosen(paths);
        reply(std::move(answer));
    });
}

}  // namespace lumora::host
