/*
 * Registers the five scheduler tools on one shared operations object and tells callers which of
 * them change tasks and which calls need asking about. The tool names appear as plain strings in
 * the routes, in the write list and in the asking rule, so a renamed or added tool has to be
 * carried through all three.
 */
#include "tools/scheduler/scheduler_server.h"

#include <nlohmann/json.hpp>

#include "tools/bind_operation.h"

namespace lumora::tools {

RouteTable scheduler_tool_schemas(std::shared_ptr<SchedulerOperations> ops) {
    using S = SchedulerOperations;
    RouteTable table;
    table.add_tool_route(bind_route(
        "scheduler_create",
        "Crea una tarea programada/calendarizada (cron): un recordatorio o acción recurrente que la IA ejecuta "
        "automáticamente cuando se cumple el horario. Úsalo para agendar tareas que corran cada cierto tiempo.",
        ops, &S::scheduler_create));
    // The only tool here without arguments, and the only one left out of scheduler_write_tools.
    table.add_tool_route(bind_parameterless_route(
        "scheduler_list",
        "Lista todas las tareas programadas/calendarizadas, recordatorios y acciones recurrentes con su id, nombre, "
        "expresión cron, timezone, prompt, próxima ejecución, última ejecución y estado reciente. Úsalo cuando el "
        "usuario pregunte qué tareas tiene agendadas.",
        ops, &S::scheduler_list));
    table.add_tool_route(bind_route(
        "scheduler_update",
        "Actualiza la expresión cron, el prompt y opcionalmente el nombre de una tarea programada existente. No "
        "cambia la timezone.",
        ops, &S::scheduler_update));
    table.add_tool_route(bind_route("scheduler_delete", "Elimina permanentemente una tarea programada.", ops,
                                    &S::scheduler_delete));
    table.add_tool_route(bind_route(
        "scheduler_set_enabled",
        "Activa (enabled=true) o pausa (enabled=false) una tarea programada sin eliminarla. Al reactivarla, "
        "recalcula la próxima ejecución desde el momento actual.",
        ops, &S::scheduler_set_enabled));
    return table;
}

const std::vector<std::string>& scheduler_write_tools() {
    static const std::vector<std::string> names = {"scheduler_create", "scheduler_update", "scheduler_delete",
                                                   "scheduler_set_enabled"};
    return names;
}

// Answers false in a single case, pausing a task: {"enabled": false} gives false, while
// {"enabled": true}, {"enabled": "false"} and a missing field all give true. Anything unclear
// therefore falls on the asking side.
bool scheduler_write_asks(std::string_view name, const core::Json& arguments) {
    // Any other name gives true, even scheduler_list, so the write list has to be consulted
    // separately.
    if (name != "scheduler_set_enabled") return true;
    const auto enabled = arguments.is_object() ? arguments.find("enabled") : arguments.end();
    // The order of the tests matters: the iterator is read only once it is known to point at a
    // field, and get<bool> would throw on a value that isn't a boolean.
    return !(arguments.is_object() && enabled != arguments.end() && enabled->is_boolean() && !enabled->get<bool>());
}

}  // namespace lumora::tools
