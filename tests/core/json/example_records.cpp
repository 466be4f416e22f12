/*
 * Describes example types to the JSON library, so that tests can convert them without hand-written
 * code. Each function returns a table that ties JSON names to enum values, struct members or union
 * alternatives. The tables are function-local statics, built on the first call and shared by later
 * ones, so the returned references stay valid. The unnamed Tag argument carries no data; it only
 * selects the overload, since C++ cannot choose one by return type.
 */
#include "example_records.h"

#include <nlohmann/json.hpp>

namespace json_examples {

using core::json::field;

// High has a second name, "urgent", listed apart from its main name "high".
const core::json::Enum<Priority>& json_enum(core::json::Tag<Priority>) {
    static const core::json::Enum<Priority> table(
        "Priority", {{Priority::Low, "low"}, {Priority::Normal, "normal"}, {Priority::High, "high", {"urgent"}}});
    return table;
}

// The strings are the names used in the JSON and the member pointers say where the values live, so
// renaming a member in C++ need not change the format.
const core::json::Record<Capabilities>& json_record(core::json::Tag<Capabilities>) {
    static const core::json::Record<Capabilities> record(
        "Capabilities", field("supports_reasoning", &Capabilities::supports_reasoning).or_default(),
        field("max_context_window", &Capabilities::max_context_window));
    return record;
}

const core::json::Record<Selection>& json_record(core::json::Tag<Selection>) {
    static const core::json::Record<Selection> record(
        "Selection", field("id", &Selection::id), field("name", &Selection::name),
        field("is_enabled", &Selection::is_enabled),
        field("owner_email", &Selection::owner_email).skip_if_absent());
    return record;
}

// Covers the field options side by side: selections is plain, last_sync is marked skip_if_absent,
// and the others use or_default. Only migrated names its default, false, explicitly.
const core::json::Record<Settings>& json_record(core::json::Tag<Settings>) {
    static const core::json::Record<Settings> record(
        "Settings", field("selections", &Settings::selections),
        field("priority", &Settings::priority).or_default(),
        field("max_file_size_mb", &Settings::max_file_size_mb).or_default(),
        field("history_days", &Settings::history_days).or_default(),
        field("last_sync", &Settings::last_sync).skip_if_absent(),
        field("capabilities", &Settings::capabilities).or_default(),
        field("counters", &Settings::counters).or_default(),
        field("ignored", &Settings::ignored).or_default(),
        field("migrated", &Settings::migrated).or_default(false));
    return record;
}

const core::json::Record<Azure>& json_record(core::json::Tag<Azure>) {
    static const core::json::Record<Azure> record("Azure", field("base_url", &Azure::base_url),
                                                  field("api_key", &Azure::api_key),
                                                  field("api_version", &Azure::api_version).or_default());
    return record;
}

// Unlike in Azure, base_url has a default here, while api_key is left without one.
const core::json::Record<Local>& json_record(core::json::Tag<Local>) {
    static const core::json::Record<Local> record("Local", field("base_url", &Local::base_url).or_default(),
                                                  field("api_key", &Local::api_key));
    return record;
}

// The "type" entry in the JSON tells which alternative is present, and Provider::value is the
// member that holds it. Both alternatives have a json_record overload above. Local also lists a
// second tag, "l_m_studio", next to "lm_studio"; changing a tag changes the format.
const core::json::Union<Provider>& json_union(core::json::Tag<Provider>) {
    static const core::json::Union<Provider> provider =
        core::json::Union<Provider>("Provider", "type", &Provider::value)
            .alternative<Azure>("azure_open_a_i")
            .alternative<Local>("lm_studio", {"l_m_studio"});
    return provider;
}

const core::json::Record<ModelEntry>& json_record(core::json::Tag<ModelEntry>) {
    static const core::json::Record<ModelEntry> record(
        "ModelEntry", field("id", &ModelEntry::id), field("provider_config", &ModelEntry::provider_config),
        field("capabilities", &ModelEntry::capabilities).describe("What the model can do"));
    return record;
}

// Descriptions sit on two levels here: those inside the list belong to single fields, and the one
// chained after the closing bracket belongs to the whole record. Moving that bracket would attach
// the text to the wrong thing.
const core::json::Record<ReadRequest>& json_record(core::json::Tag<ReadRequest>) {
    static const core::json::Record<ReadRequest> record =
        core::json::Record<ReadRequest>(
            "ReadRequest", field("path", &ReadRequest::path).describe("Path of the file"),
            field("pages", &ReadRequest::pages).describe("Pages to read, e.g. \"1-3\""),
            field("page_list", &ReadRequest::page_list),
            field("quality", &ReadRequest::quality),
            field("scale", &ReadRequest::scale))
            .describe("Reads a document.");
    return record;
}

}  // namespace json_examples
