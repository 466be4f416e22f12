/*
 * Maps an e-mail address to one of two built-in organisations and tests whether its domain belongs
 * to either. Both questions go through domain_piece and matches_any, but they treat an address
 * without "@" differently: the first falls back on an empty domain, the second refuses it. The
 * organisation's row is built anew on each call from the build settings and the given endpoints.
 */
#include "auth/tenant_config.h"

#include <optional>
#include <span>

#include "config/sign_in_build_settings.h"
#include "core/text/case_mapping.h"
#include "core/text/white_space.h"

namespace lumora::auth {

namespace {

TenantConfig tenant_row(const config::build::SignInOrganisation& organisation,
                        std::span<const std::string_view> domains, const config::Endpoints& endpoints) {
    // Trailing slashes go first, so that "host//" and "host" both give "host/" plus the tenant id.
    std::string base = endpoints.microsoft_identity_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    TenantConfig row;
    row.tenant_id = std::string(organisation.tenant_id);
    row.client_id = std::string(organisation.client_id);
    row.authority = base + "/" + row.tenant_id;
    row.allowed_domains.assign(domains.begin(), domains.end());
    return row;
}

// The second "@"-separated piece, if there is one.
std::optional<std::string_view> domain_piece(std::string_view email) {
    auto first = email.find('@');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = email.substr(first + 1);
    // Without a second "@" the count is npos and substr takes the whole rest; "a@b@c" gives "b".
    return rest.substr(0, rest.find('@'));
}

bool domain_matches(std::string_view domain, std::string_view allowed) {
    if (domain == allowed) return true;
    // The character before the suffix must be a dot: for "example.org", "mail.example.org" matches
    // and "notexample.org" does not. The size test comes first because it keeps the index below
    // from wrapping around.
    return domain.size() > allowed.size() && domain.ends_with(allowed) &&
           domain[domain.size() - allowed.size() - 1] == '.';
}

bool matches_any(std::string_view domain, std::span<const std::string_view> allowed) {
    for (std::string_view a : allowed) {
        if (domain_matches(domain, a)) return true;
    }
    return false;
}

}  // namespace

TenantConfig default_tenant_config(const config::Endpoints& endpoints) {
    return tenant_row(config::build::default_sign_in_organisation, config::build::default_sign_in_domains,
                      endpoints);
}

TenantConfig secondary_tenant_config(const config::Endpoints& endpoints) {
    return tenant_row(config::build::secondary_sign_in_organisation, config::build::secondary_sign_in_domains,
                      endpoints);
}

TenantConfig resolve_tenant_config(std::string_view email, const config::Endpoints& endpoints) {
    std::string domain = core::to_lower(core::trim(domain_piece(email).value_or("")));
    // The secondary list is asked first, so a domain found in both lists goes to the secondary
    // organisation.
    if (matches_any(domain, config::build::secondary_sign_in_domains)) return secondary_tenant_config(endpoints);
    return default_tenant_config(endpoints);
}

bool is_allowed_email_domain(std::string_view email) {
    auto piece = domain_piece(email);
    if (!piece) return false;
    std::string domain = core::to_lower(*piece);
    return matches_any(domain, config::build::default_sign_in_domains) ||
           matches_any(domain, config::build::secondary_sign_in_domains);
}

}  // namespace lumora::auth
