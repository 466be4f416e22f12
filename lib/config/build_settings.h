// Values that belong to the build or the installation rather than to the code that uses them: the organisation's
// back-end addresses, the default advanced-settings PIN, the organisation's service addresses and names, and the
// public provider addresses used as defaults. Keep every such value here, so a deployment changes one file.
// Nothing in this file is ever contacted by tests.
#pragma once

#include <string_view>

namespace lumora::config::build {

// The organisation's back-end service: the production base URL is the default of `backend_url`; a stored URL
// equal to the development base URL is moved back to production when the file is loaded.
// This build's platform, as update manifests and plugin downloads name it: the system and the processor joined by
// a hyphen.
#if defined(__x86_64__)
inline constexpr std::string_view platform_key = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view platform_key = "linux-aarch64";
#else
inline constexpr std::string_view platform_key = "linux-unknown";
#endif

inline constexpr std::string_view production_backend_url = "https://api.lumora.example";
inline constexpr std::string_view development_backend_url = "https://dev-api.lumora.example";

// The PIN that guards the advanced settings until the user sets another one. It is never stored in clear: the file
// holds a salted hash of it.
inline constexpr std::string_view default_advanced_pin = "4829";

// The organisation's Azure OpenAI deployments address (default of `azure_base_url`).
inline constexpr std::string_view azure_openai_deployments_url =
    "https://lumora-openai.openai.azure.example/openai/deployments";

// The model hub (defaults of `huggingface_base_url` and `mobilenet_model_url`).
inline constexpr std::string_view model_hub_base_url = "https://huggingface.co";

// Public provider addresses and the local servers' defaults for the model catalogue.
inline constexpr std::string_view openai_api_base_url = "https://api.openai.com/v1";
inline constexpr std::string_view anthropic_api_base_url = "https://api.anthropic.com/v1";
inline constexpr std::string_view ollama_default_base_url = "http://localhost:11434/v1";
inline constexpr std::string_view lm_studio_default_base_url = "http://localhost:1234/v1";
inline constexpr std::string_view vllm_default_base_url = "http://localhost:8000/v1";

// The organisation's names as the default assistant description uses them.
inline constexpr std::string_view organisation_group_name = "Grupo Educativo Lumora";
inline constexpr std::string_view organisation_members =
    "Universidad Lumora, Colegio Lumora, Instituto Tecnológico Lumora, Escuela de Negocios Lumora "
    "y sus centros de idiomas y de educación continua";
inline constexpr std::string_view organisation_short_name = "Grupo Lumora";

// The organisation's pages the window links to: the quick guide (help menu), the complete user guide (last step of
// the first-run set-up) and the usage survey (the monthly reminder). The front end's build reads them from here.
inline constexpr std::string_view quick_guide_url = "https://lumora.edu.example/guia-rapida";
inline constexpr std::string_view user_guide_url = "https://lumora.edu.example/manual";
inline constexpr std::string_view usage_survey_url = "https://lumora.edu.example/encuesta-de-uso";

// The minisign public key (the ".pub" file's key line) that update packages must be signed with. Empty in a build
// that names none: then no update is ever installed.
inline constexpr std::string_view update_public_key = "";

// The verified manifest of the local text-embedding model's download (format in embeddings/model_manifest.h:
// repository, commit id, and each file's path, length and SHA-256). Empty in a build that names none: then the
// model's own table is fetched from the hub's "main", each file checked by its length and the digest the hub names.
inline constexpr std::string_view fastembed_manifest = "";

}  // namespace lumora::config::build
