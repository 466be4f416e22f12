// The sign-in organisations of this build: for each of the two built-in organisations, its directory (tenant)
// identifier, the client identifier of the program's registration in that tenant, and the lower-case e-mail
// domains of its accounts. These are deployment values like the other organisation values in build_settings.h;
// the identity platform's address that completes each authority comes from Endpoints, so tests can point it at
// a loopback peer. Nothing in this file is ever contacted by tests.
#pragma once

#include <array>
#include <string_view>

namespace lumora::config::build {

struct SignInOrganisation {
    std::string_view tenant_id;
    std::string_view client_id;
};

// The default organisation: every address that does not belong to the second one signs in here.
inline constexpr SignInOrganisation default_sign_in_organisation{
    "3f6d2a9e-8c41-4b7a-9e15-2d0c7b5a8f31",
    "b7e1c4d2-5a93-4f60-8d2e-71c9a0f4e6b5",
};
// Its two primary domains, a services subdomain of the first, and two further institutions of the group.
inline constexpr std::array<std::string_view, 5> default_sign_in_domains{
    "lumora.edu.example",
    "lumora.example",
    "servicios.lumora.edu.example",
    "colegio-lumora.example",
    "itl-lumora.example",
};

// The second organisation: its primary domain and a services subdomain of it.
inline constexpr SignInOrganisation secondary_sign_in_organisation{
    "9a2c5e71-0d4b-4c86-b3f9-6e18d7a2c450",
    "e4f80b36-2c71-49d5-a6e3-0b9d5c1f7a82",
};
inline constexpr std::array<std::string_view, 2> secondary_sign_in_domains{
    "negocios-lumora.example",
    "servicios.negocios-lumora.example",
};

}  // namespace lumora::config::build
