// The two built-in sign-in organisations and the rules that read e-mail domains against them: which organisation
// a sign-in goes to (`resolve_tenant_config`) and whether an address belongs to either (`is_allowed_email_domain`).
// The rows come from the build's sign-in settings; each authority is the identity platform's address of
// `Endpoints` followed by "/" and the tenant id.
//
// Thread-safety: pure functions over their arguments, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/endpoints.h"

namespace lumora::auth {

struct TenantConfig {
    std::string tenant_id;
    std::string client_id;
    std::string authority;  // "{identity platform}/{tenant_id}", no trailing "/"
    std::vector<std::string> allowed_domains;

    bool operator==(const TenantConfig&) const = default;
};

TenantConfig default_tenant_config(const config::Endpoints& endpoints);
TenantConfig secondary_tenant_config(const config::Endpoints& endpoints);

// The second organisation when the address's domain (the text between the first and second "@", trimmed and
// lower-cased) equals one of its domains or ends with "." and one; otherwise the default organisation.
TenantConfig resolve_tenant_config(std::string_view email, const config::Endpoints& endpoints);

// Whether the address's domain (lower-cased, not trimmed) matches a domain of either organisation by the same
// rule. False for an address without "@".
bool is_allowed_email_domain(std::string_view email);

}  // namespace lumora::auth
