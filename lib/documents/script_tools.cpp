/*
 * Runs one handler script for a document tool and turns what went wrong into text the user can act
 * on. try_python obtains the runtime, waiting if it is still being prepared, runs the script and
 * hands a failure to python_timeout_hint, which swaps a time-out for advice on a smaller request.
 * error_json is independent of that path and wraps a message as the error result.
 */
#include "documents/script_tools.h"

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/json/writer.h"
#include "log/logger.h"

namespace lumora::documents {

namespace {

constexpr std::string_view kDocumentsModule = "documents";

struct Hint {
    std::string_view script;
    std::string_view operation;
    std::string_view text;
};

// Rows are matched on script and operation together; a pair that is not listed keeps its original
// failure text. The Excel read is absent because its advice depends on the request and is chosen
// in python_timeout_hint.
constexpr Hint kHints[] = {
    {"pdf_handler.py", "read",
     "El PDF es muy grande o complejo. Usa el parámetro 'pages' para leer un rango específico (ej: pages='1-30')."},
    {"docx_handler.py", "read",
     "El documento Word es muy grande. Llama primero a describe_document para ver headings y tables_count; usa "
     "'offset'/'limit' para paginar bloques de contenido. Las tablas grandes (>50 filas) se devuelven truncadas con "
     "table_index — léelas por partes con docx_table_read(table_index, row_offset, row_limit)."},
    {"docx_handler.py", "table_read",
     "La lectura de la tabla tardó demasiado. Reduce 'row_limit' (ej: row_limit=25) o avanza con 'row_offset' en "
     "lotes más pequeños."},
    {"pptx_handler.py", "read",
     "La presentación tiene muchos slides. Usa 'slide_number' para leer un slide específico."},
    {"excel_handler.py", "find",
     "La búsqueda en Excel tardó demasiado. Usa 'sheet' para buscar en una hoja específica y 'max_results' para "
     "limitar resultados."},
};

constexpr std::string_view kExcelRangeHint =
    "El rango solicitado es demasiado grande. Divide la lectura en rangos más pequeños (ej: 'A1:B500' y "
    "'A501:B1170') o usa 'first_rows'/'last_rows'.";
constexpr std::string_view kExcelSheetHint =
    "La hoja de Excel tiene muchos datos. Usa 'first_rows', 'last_rows' o 'range' para limitar (ej: first_rows=100, "
    "range='A1:D50').";

// Parsing is told not to throw, so broken JSON comes back discarded and counts as no range.
// {"range": "A1:D50"} gives true; an empty string, a number or a missing key gives false.
bool has_range(std::string_view request_json) {
    const auto parsed = core::Json::parse(request_json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    const auto it = parsed.find("range");
    return it != parsed.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

std::string error_json(std::string_view message) {
    try {
        core::Json value = core::Json::object();
        value["error"] = true;
        value["message"] = std::string(message);
        return core::json::write_record(value, core::json::Style::Pretty);
    } catch (...) {
        // Whatever building or writing the object throws, the caller still gets an error result.
        return R"({"error": true})";
    }
}

std::string python_timeout_hint(std::string_view script, std::string_view operation, std::string_view request_json,
                                std::string_view failure) {
    // Time-outs are recognised by these words in the failure text alone, so rewording the runner's
    // message would turn the hints off.
    if (failure.find("timed out") == std::string_view::npos) return std::string(failure);
    if (script == "excel_handler.py" && operation == "read") {
        return std::string(has_range(request_json) ? kExcelRangeHint : kExcelSheetHint);
    }
    for (const auto& hint : kHints) {
        if (hint.script == script && hint.operation == operation) return std::string(hint.text);
    }
    return std::string(failure);
}

core::Result<std::string> try_python(const python::PythonRuntimeSlot& slot, std::string_view script,
                                     std::string_view operation, const std::string& request_json,
                                     std::uint64_t timeout_secs, const core::CancellationToken& token,
                                     std::chrono::milliseconds preparing_wait) {
    // The handle is immutable: it is copied out so a retry of the set-up never waits for a running script.
    auto runtime = slot.current();
    if (!runtime && slot.preparing()) {
        log::info(kDocumentsModule, "Waiting for the Python environment to be prepared");
        runtime = slot.wait_ready(token, preparing_wait);
        // A second look at the state tells a set-up that is still going, where trying again helps,
        // from one that has ended without a runtime, which falls through to the next message.
        if (!runtime && slot.preparing()) {
            return core::fail("El entorno de Python se está preparando. Por favor, intenta nuevamente en unos momentos.");
        }
    }
    if (!runtime) {
        log::warn(kDocumentsModule, "Python runtime not available");
        return core::fail("El entorno de Python no está disponible. Las funciones de Office requieren Python.");
    }
    log::debug(kDocumentsModule, fmt::format("try_python: {} {}", script, operation));
    auto output = runtime->run_script(std::string(script), {std::string(operation)}, request_json, timeout_secs, token);
    if (output) return output;
    // A refusal is passed on whole, so its kind survives; other failures are reduced to their text
    // and may be replaced by a hint.
    if (output.error().is(python::PythonError::Refused)) return core::fail(std::move(output.error()));
    const std::string failure = output.error().message();
    log::warn(kDocumentsModule, fmt::format("Python {} {} failed: {}", script, operation, failure));
    return core::fail(python_timeout_hint(script, operation, request_json, failure));
}

}  // namespace lumora::documents
