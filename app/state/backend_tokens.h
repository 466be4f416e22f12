// AccessTokenBackendTokens: the sign-in's access-token source (the token manager) as the bearer-token provider of
// the model clients routed through the organisation's back end. One adapter for start-up's restored client, the
// model commands and the remote-configuration rebuild.
// Thread-safety: as the source's `get_access_token` (any thread).
#pragma once

#include <memory>
#include <string>

#include "auth/backend_token_provider.h"
#include "config/remote_config_services.h"

namespace lumora::app {

class AccessTokenBackendTokens final : public auth::BackendTokenProvider {
public:
    explicit AccessTokenBackendTokens(std::shared_ptr<config::AccessTokenSource> source) : source_(std::move(source)) {}
    std::string debug_text() const override { return "TokenManager"; }
    core::Result<std::string> get_token(const core::CancellationToken&) override { return source_->get_access_token(); }

private:
    std::shared_ptr<config::AccessTokenSource> source_;
};

}  // namespace lumora::app
