// The connection test of the custom-model form: one throw-away client from the form's values, one non-streamed
// request ("test", a one-token limit), and the outcome turned into true or a Spanish verdict. It reads and changes
// no configuration. Logs under "llm_commands"; the key is never logged.
// Thread-safety: any number of tests may run at once; each builds its own connection.
#pragma once

#include <string>
#include <string_view>

#include "core/concurrency/cancellation_token.h"
#include "core/error.h"
#include "llm/client_factory.h"

namespace lumora::settings {

struct ConnectionTestForm {
    std::string endpoint;
    std::string api_key;
    std::string model_id;
    std::string provider;
};

// True when the server answered (a 400 counts: the server is there and refused a parameter). Errors:
// UnknownProvider before any request, or ConnectionFailed with "API key inválida o sin autorización.",
// "Sin cuota disponible. Revisa tu plan y facturación en el proveedor.", "Endpoint no encontrado (404). Verifica
// la URL y el modelo." or "No se pudo conectar: {error}"; the client's own error is the cause.
core::Result<bool> test_custom_model_connection(const ConnectionTestForm& form,
                                                const llm::ClientFactoryOptions& options = {},
                                                const core::CancellationToken& token = core::CancellationToken::never());

// The verdict on a failed request's error text (first matching rule: 401/Unauthorized, 429/insufficient_quota/
// quota, 404/Not Found, 400/Bad Request → true, else "No se pudo conectar: {text}"). Logs the verdict.
core::Result<bool> connection_verdict(const std::string& error_text);

}  // namespace lumora::settings
