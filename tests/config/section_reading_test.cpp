// Reading the configuration document section by section: defaults of absent keys, accepted older forms and every
// kind of rejected value, each as a whole document read by the same reader as config.json.
#include <gtest/gtest.h>

#include <functional>

#include "config/app_config.h"
#include "config_test_support.h"

namespace lumora::config {
namespace {

using testing::config_document;
using testing::read_config;
using testing::without_position;

// One row of a table that `run` walks. A row with a non-empty `error` must be rejected with
// exactly that text; a row with an empty one must be accepted. Rows are filled by position as
// name, document, error, check, so changing the order of the fields would shift the meaning of
// every row below.
struct ReadCase {
    const char* name;
    // A complete JSON document, not a fragment. The string is owned by the row because most rows
    // build it from temporaries returned by the helpers.
    std::string document;
    // Either the reader's message (without position) or a check of the record read.
    std::string error;
    // Consulted only for accepted documents. It may be left empty, as in the `local_llm` row,
    // which then asserts only that the document reads; `run` tests for that because calling an
    // empty `std::function` throws.
    std::function<void(const AppConfig&)> check;
};

// Reads each document and compares the outcome with its row. The function returns void because the
// ASSERT macros leave it with a plain `return`: a row that fails one of them ends the whole table,
// while a failed EXPECT lets later rows run. An ASSERT inside a row's `check` leaves only that
// lambda, so the loop goes on.
void run(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        // Attaches the row's name to any failure in this iteration, including those raised inside
        // `check`. Without it a failure would point at a shared line of this loop and not tell
        // which row broke.
        SCOPED_TRACE(c.name);
        auto config = read_config(c.document);
        // The expected message alone selects the branch, so a rejection row must state its
        // message; with an empty one the row would demand that the document be accepted.
        if (!c.error.empty()) {
            // Has to be an ASSERT: the next line takes the error, which exists only when no value
            // was read.
            ASSERT_FALSE(config.has_value()) << "read unexpectedly";
            // The message is compared whole once the position is stripped, so wording, backticks
            // and the order of the listed variants are all fixed by these tables. A new
            // enumeration value or a renamed field therefore needs its rows updated.
            EXPECT_EQ(without_position(config.error().message()), c.error);
        } else {
            // Guards the dereference on the next line. The streamed message is evaluated only when
            // the assertion fails, so the error is not touched after a successful read.
            ASSERT_TRUE(config.has_value()) << config.error().message();
            if (c.check) c.check(*config);
        }
    }
}

// Wraps a `rag` value in an otherwise complete document. The argument is pasted in verbatim, so it
// must be a whole JSON value, either object or array: `[true,true,1,true]` yields a document
// ending in `"rag":[true,true,1,true]}`.
std::string with_rag(std::string_view rag) {
    return R"({"folders":[],"appearance":{"theme":"a","font_size":1},"privacy":{"telemetry_enabled":true},"rag":)" +
           std::string(rag) + "}";
}

// Puts the argument in as the single element of `folders`. The other sections are fixed and valid,
// so an error from such a document comes from the folder under test.
std::string with_folder(std::string_view folder) {
    return R"({"folders":[)" + std::string(folder) +
           R"(],"appearance":{"theme":"a","font_size":1},"privacy":{"telemetry_enabled":true},)"
           R"("rag":{"enabled":false,"hybrid_search":true,"max_results":15,"embeddings_ready":false}})";
}

// Rules of the outermost object. Unknown keys are skipped but repeated known ones are refused,
// even with equal values. Null counts as absent only for optional fields such as the survey time;
// for a plain boolean it is a type error. Numbers fail in two ways: -1 for a u32 is the right kind
// but out of range, giving "invalid value", while 1.5 is the wrong kind, giving "invalid type".
// The array given for `rag` in one row lists its fields by position.
TEST(SectionReading, TopLevel) {
    run({
        {"empty object lacks folders", "{}", "missing field `folders`", {}},
        {"required sections alone give every default", config_document(), "",
         [](const AppConfig& c) { EXPECT_EQ(c, AppConfig::defaults()); }},
        {"unknown top-level key is ignored", config_document(R"("future_setting":{"x":[1,2]})"), "",
         [](const AppConfig& c) { EXPECT_EQ(c, AppConfig::defaults()); }},
        {"missing appearance", R"({"folders":[],"privacy":{"telemetry_enabled":false},"rag":[false,true,15,false]})",
         "missing field `appearance`", {}},
        {"priority outside the enumeration", config_document(R"("background_priority":"medium")"),
         "unknown variant `medium`, expected one of `low`, `normal`, `high`", {}},
        {"priority as a one-key object", config_document(R"("background_priority":{"high":null})"), "",
         [](const AppConfig& c) { EXPECT_EQ(c.background_priority, BackgroundPriority::High); }},
        {"survey time null is absent", config_document(R"("survey_last_shown_at":null)"), "",
         [](const AppConfig& c) { EXPECT_FALSE(c.survey_last_shown_at); }},
        {"survey time kept", config_document(R"("survey_last_shown_at":1700000000000)"), "",
         [](const AppConfig& c) { EXPECT_EQ(c.survey_last_shown_at, 1700000000000); }},
        {"duplicate top-level key", config_document(R"("developer_mode":true,"developer_mode":true)"),
         "duplicate field `developer_mode`", {}},
        {"negative size limit", config_document(R"("max_file_size_mb":-1)"),
         "invalid value: integer `-1`, expected u32", {}},
        {"fractional size limit", config_document(R"("max_file_size_mb":1.5)"),
         "invalid type: floating point `1.5`, expected u32", {}},
        {"null where not optional", config_document(R"("developer_mode":null)"),
         "invalid type: null, expected a boolean", {}},
        {"stored list replaces the built-in one", config_document(R"("ignored_extensions":[".bak"])"), "",
         [](const AppConfig& c) { EXPECT_EQ(c.ignored_extensions, std::vector<std::string>{".bak"}); }},
        {"text after the document", config_document() + " x", "trailing characters", {}},
    });
}

// Within `advanced`, `pin` and `system_prompt` are required and checked in that order, so an empty
// object reports `pin`. The nested sections may be absent, but once a section is present its own
// required keys count: leaving out `mobilenet_model_url` rejects the whole document, while the
// speech values may be omitted.
TEST(SectionReading, AdvancedAndEndpoints) {
    run({
        {"pin and prompt alone", config_document(R"("advanced":{"pin":"1","system_prompt":""})"), "",
         [](const AppConfig& c) {
             EXPECT_EQ(c.advanced.pin, "1");
             EXPECT_EQ(c.advanced.system_prompt, "");
             // This section and the two after it are absent from the document, so each must equal
             // its default-constructed record and not raise a missing-field error.
             EXPECT_EQ(c.advanced.mcp_tools, MCPToolsConfig{});
             EXPECT_EQ(c.advanced.api_endpoints, ApiEndpointsConfig{});
             EXPECT_EQ(c.advanced.custom_models, CustomModelsConfig{});
         }},
        {"advanced without prompt", config_document(R"("advanced":{"pin":"1"})"), "missing field `system_prompt`", {}},
        {"advanced without both reports pin first", config_document(R"("advanced":{})"), "missing field `pin`", {}},
        {"switches: empty object all on, one off, unknown skipped",
         config_document(R"("advanced":{"pin":"","system_prompt":"","mcp_tools":{"mcp_ragops_main":false,"n":3}})"),
         "",
         [](const AppConfig& c) {
             // Starts from the default record and flips one switch, so the comparison also proves
             // that the switches not mentioned kept their defaults and that the unknown key `n`
             // changed nothing.
             MCPToolsConfig expected;
             expected.mcp_ragops_main = false;
             EXPECT_EQ(c.advanced.mcp_tools, expected);
         }},
        {"switch null", config_document(R"("advanced":{"pin":"","system_prompt":"","mcp_tools":{"mcp_ragops_main":null}})"),
         "invalid type: null, expected a boolean", {}},
        {"local_llm with keys and as empty array",
         config_document(R"("advanced":{"pin":"","system_prompt":"","local_llm":{"model":"x"}},"ai_models":{"local_llm":[]})"),
         "", {}},
        {"advanced as array of its first two values", config_document(R"("advanced":["9","p"])"), "",
         [](const AppConfig& c) {
             // In array form values are matched to fields by position, so "9" lands in `pin` and
             // "p" in the prompt. The array may stop there because the remaining fields have
             // defaults.
             EXPECT_EQ(c.advanced.pin, "9");
             EXPECT_EQ(c.advanced.custom_models.default_model_id, "");
         }},
        {"endpoints without speech values",
         config_document(R"("advanced":{"pin":"","system_prompt":"","api_endpoints":{"azure_base_url":"a",)"
                         R"("azure_model":"m","azure_embedding_model":"e","huggingface_base_url":"h",)"
                         R"("fastembed_repo_id":"r","fastembed_revision":"v","mobilenet_model_url":"u"}})"),
         "",
         [](const AppConfig& c) {
             EXPECT_EQ(c.advanced.api_endpoints.azure_model, "m");
             EXPECT_EQ(c.advanced.api_endpoints.azure_speech_key, "");
             // The document holds seven endpoint keys and no speech region, so this value comes
             // from the field's default and not from the input.
             EXPECT_EQ(c.advanced.api_endpoints.azure_speech_region, "eastus");
         }},
        {"endpoints without a stored key",
         config_document(R"("advanced":{"pin":"","system_prompt":"","api_endpoints":{"azure_base_url":"a",)"
                         R"("azure_model":"m","azure_embedding_model":"e","huggingface_base_url":"h",)"
                         R"("fastembed_repo_id":"r","fastembed_revision":"v"}})"),
         "missing field `mobilenet_model_url`", {}},
        {"older custom models: present section defaults",
         config_document(R"("advanced":{"pin":"","system_prompt":"","custom_models":{}})"), "",
         [](const AppConfig& c) {
             // The section is present but empty, so each of its keys is filled in separately: the
             // model id and type get built-in values, and the optional active id stays unset.
             EXPECT_EQ(c.advanced.custom_models.default_model_id, "gpt-4o");
             EXPECT_EQ(c.advanced.custom_models.default_model_type, DefaultModelType::System);
             EXPECT_FALSE(c.advanced.custom_models.active_model_id);
         }},
        {"older custom model with an unknown provider",
         config_document(R"("advanced":{"pin":"","system_prompt":"","custom_models":{"models":[{"id":"a","name":"n",)"
                         R"("provider":"ollama","endpoint":"e","api_key":"","model_id":"m","is_default":false,"created_at":-1}]}})"),
         "unknown variant `ollama`, expected one of `openai`, `azure`, `anthropic`, `custom`", {}},
        {"older custom model without created_at",
         config_document(R"("advanced":{"pin":"","system_prompt":"","custom_models":{"models":[{"id":"a","name":"n",)"
                         R"("provider":"openai","endpoint":"e","api_key":"","model_id":"m","is_default":false}]}})"),
         "missing field `created_at`", {}},
        {"older default type in other case",
         config_document(R"("advanced":{"pin":"","system_prompt":"","custom_models":{"default_model_type":"System"}})"),
         "unknown variant `System`, expected `system` or `custom`", {}},
    });
}

// The same null, duplicate and range rules apply inside nested sections. An integer field judges
// the form of the number and not its value: `15.0` is refused for an i32 although it is whole.
// Combinations of switches are not checked while reading, so SharePoint enabled without OneDrive
// is kept as stored.
TEST(SectionReading, IntegrationsAndSourceSync) {
    run({
        {"empty integrations", config_document(R"("integrations":{})"), "",
         [](const AppConfig& c) { EXPECT_EQ(c.integrations, IntegrationsConfig{}); }},
        {"last sync null is absent, integer kept",
         config_document(R"("integrations":{"teams_last_sync":null,"outlook_last_sync":1700000000000})"), "",
         [](const AppConfig& c) {
             // An explicit null ends up the same as a missing key: an empty optional.
             EXPECT_FALSE(c.integrations.teams_last_sync);
             // Comparing the optional directly also covers its presence, since an empty optional
             // never equals a number. The value is far beyond 2147483647, so storing it in 32 bits
             // would fail here.
             EXPECT_EQ(c.integrations.outlook_last_sync, 1700000000000);
         }},
        {"last sync fraction", config_document(R"("integrations":{"outlook_last_sync":1.5})"),
         "invalid type: floating point `1.5`, expected i64", {}},
        {"last sync as text", config_document(R"("integrations":{"outlook_last_sync":"17"})"),
         "invalid type: string \"17\", expected i64", {}},
        {"switch null", config_document(R"("integrations":{"onedrive_enabled":null})"),
         "invalid type: null, expected a boolean", {}},
        {"switch twice", config_document(R"("integrations":{"teams_enabled":true,"teams_enabled":true})"),
         "duplicate field `teams_enabled`", {}},
        {"SharePoint without OneDrive reads unchanged", config_document(R"("integrations":{"sharepoint_enabled":true})"),
         "", [](const AppConfig& c) { EXPECT_TRUE(c.integrations.sharepoint_enabled); }},
        {"empty per-source sections",
         config_document(R"("integrations":{"email_sync":{},"teams_sync":{},"onenote_sync":{},"onedrive_sync":{},)"
                         R"("calendar_sync":{}})"),
         "", [](const AppConfig& c) { EXPECT_EQ(c.integrations, IntegrationsConfig{}); }},
        {"calendar without is_shared",
         config_document(R"("integrations":{"calendar_sync":{"enabled_calendars":[{"id":"c","name":"n","is_enabled":true}]}})"),
         "missing field `is_shared`", {}},
        {"calendar owner null is absent",
         config_document(R"("integrations":{"calendar_sync":{"enabled_calendars":[{"id":"c","name":"n",)"
                         R"("is_enabled":true,"is_shared":false,"owner_email":null}]}})"),
         "", [](const AppConfig& c) { EXPECT_FALSE(c.integrations.calendar_sync.enabled_calendars.at(0).owner_email); }},
        {"negative OneDrive size", config_document(R"("integrations":{"onedrive_sync":{"max_file_size_mb":-1}})"),
         "invalid value: integer `-1`, expected u32", {}},
        {"OneDrive size past u32", config_document(R"("integrations":{"onedrive_sync":{"max_file_size_mb":4294967296}})"),
         "invalid value: integer `4294967296`, expected u32", {}},
        {"OneDrive size at u32 max, negative history kept",
         config_document(R"("integrations":{"onedrive_sync":{"max_file_size_mb":4294967295},"teams_sync":{"history_days":-3}})"),
         "",
         [](const AppConfig& c) {
             // 4294967295 is 2^32 - 1, the largest value a u32 holds. The row above sends
             // 4294967296, one more, and must be rejected, so the two together fix the limit from
             // both sides.
             EXPECT_EQ(c.integrations.onedrive_sync.max_file_size_mb, 4294967295u);
             // The day count is signed and read without clamping, so -3 survives unchanged; code
             // that uses the value has to allow for negatives.
             EXPECT_EQ(c.integrations.teams_sync.history_days, -3);
         }},
        {"whole-number float for days", config_document(R"("integrations":{"email_sync":{"history_days":15.0}})"),
         "invalid type: floating point `15.0`, expected i32", {}},
    });
}

// Absent lists and empty lists differ here: without a `styles` key the presets are supplied, while
// `"styles":[]` stays empty. A stored list replaces the presets and is not merged with them. For
// `font_size`, 14.5 is the wrong type, while 3000000000 is an integer above the i32 maximum of
// 2147483647 and so an invalid value.
TEST(SectionReading, StylesVoicePermissions) {
    run({
        {"styles object without keys gives presets", config_document(R"("ai_styles":{})"), "",
         [](const AppConfig& c) { EXPECT_EQ(c.ai_styles, AIStylesConfig{}); }},
        {"empty style list stays empty", config_document(R"("ai_styles":{"styles":[]})"), "",
         [](const AppConfig& c) { EXPECT_TRUE(c.ai_styles.styles.empty()); }},
        {"stored styles replace the presets",
         config_document(R"("ai_styles":{"styles":[{"id":"u","name":"n","description":"d","instructions":"i"}],)"
                         R"("active_style_id":"missing"})"),
         "",
         [](const AppConfig& c) {
             // Must stop the lambda on a wrong size, because indexing `styles[0]` in an empty
             // vector is undefined behaviour.
             ASSERT_EQ(c.ai_styles.styles.size(), 1u);
             // The stored style names neither `is_preset` nor `created_at`; both are optional
             // keys, so it reads as a non-preset with time 0.
             EXPECT_FALSE(c.ai_styles.styles[0].is_preset);
             EXPECT_EQ(c.ai_styles.styles[0].created_at, 0);
             EXPECT_EQ(c.ai_styles.active_style_id, "missing");
             // The reader keeps an active id that matches no style, as the line above shows. The
             // lookup answers with a null pointer in that case, so callers must test the result
             // before using it.
             EXPECT_EQ(active_style_entry(c.ai_styles), nullptr);
         }},
        {"style without instructions",
         config_document(R"("ai_styles":{"styles":[{"id":"u","name":"n","description":"d"}]})"),
         "missing field `instructions`", {}},
        {"style time as text",
         config_document(R"("ai_styles":{"styles":[{"id":"u","name":"n","description":"d","instructions":"i","created_at":"1"}]})"),
         "invalid type: string \"1\", expected i64", {}},
        {"voice speed only", config_document(R"("voice":{"tts_speed":2})"), "",
         [](const AppConfig& c) {
             VoiceConfig expected;
             // The document holds the integer `2`, which a float field accepts, although an
             // integer field refuses `2.0`-style numbers. The value is exactly representable, so
             // plain equality works.
             expected.tts_speed = 2.0f;
             EXPECT_EQ(c.voice, expected);
         }},
        {"voice speed as text", config_document(R"("voice":{"tts_speed":"2"})"),
         "invalid type: string \"2\", expected f32", {}},
        {"appearance without font size",
         R"({"folders":[],"appearance":{"theme":"x"},"privacy":{"telemetry_enabled":false},"rag":[false,true,15,false]})",
         "missing field `font_size`", {}},
        {"fractional font size",
         R"({"folders":[],"appearance":{"theme":"x","font_size":14.5},"privacy":{"telemetry_enabled":false},"rag":[false,true,15,false]})",
         "invalid type: floating point `14.5`, expected i32", {}},
        {"font size past i32",
         R"({"folders":[],"appearance":{"theme":"x","font_size":3000000000},"privacy":{"telemetry_enabled":false},"rag":[false,true,15,false]})",
         "invalid value: integer `3000000000`, expected i32", {}},
        {"permissions object empty", config_document(R"("tool_permissions":{"block_shell_exec":null})"), "",
         [](const AppConfig& c) { EXPECT_EQ(c.tool_permissions, ToolPermissionsConfig{}); }},
        {"permission mode in other case", config_document(R"("tool_permissions":{"file_edits":"Ask"})"),
         "unknown variant `Ask`, expected one of `block`, `ask`, `allow`", {}},
        {"permission mode null", config_document(R"("tool_permissions":{"shell_exec":null})"), "expected value", {}},
        // The external servers whose tools run without asking reach the run's permissions.
        {"allowed servers", config_document(R"("tool_permissions":{"allowed_servers":["archivos"]})"), "",
         [](const AppConfig& c) {
             // Checks the list after `tool_run_permissions` has converted the record, so the row
             // fails if either the reading or the conversion loses the server.
             EXPECT_EQ(tool_run_permissions(c.tool_permissions).allowed_servers, std::vector<std::string>{"archivos"});
         }},
        {"allowed servers not a list", config_document(R"("tool_permissions":{"allowed_servers":"archivos"})"),
         "invalid type: string \"archivos\", expected a sequence", {}},
    });
}

// Folder and retrieval sections, each given both as objects and as arrays. A folder array may omit
// trailing fields that have defaults: six values are enough, but three stop before the required
// `index_status` and give a length error. An array longer than the record is refused as well:
// `rag` has seven fields, so an eighth value ends in "trailing characters".
TEST(SectionReading, FoldersAndRetrieval) {
    // Deliberately left without its closing brace, so a row can append either `}` or further keys
    // followed by `}`.
    const auto folder = R"({"path":"/d","name":"d","is_onedrive":false,"index_status":"Pending")";
    run({
        {"folder with its required keys", with_folder(std::string(folder) + "}"), "",
         [](const AppConfig& c) {
             // The reference points into the configuration that `run` holds for the duration of
             // the check, so it must not be kept beyond the lambda.
             const auto& f = c.folders.at(0);
             EXPECT_FALSE(f.last_indexed);
             EXPECT_FALSE(f.file_count);
             EXPECT_EQ(f.filters, FolderFilterConfig{});
         }},
        {"status in lower case", with_folder(R"({"path":"/d","name":"d","is_onedrive":false,"index_status":"pending"})"),
         "unknown variant `pending`, expected one of `Pending`, `InProgress`, `Completed`, `Failed`", {}},
        {"negative count", with_folder(std::string(folder) + R"(,"file_count":-1})"),
         "invalid value: integer `-1`, expected u64", {}},
        {"whole-number float count", with_folder(std::string(folder) + R"(,"file_count":3.0})"),
         "invalid type: floating point `3.0`, expected u64", {}},
        {"negative time and empty allowed list",
         with_folder(std::string(folder) + R"(,"last_indexed":-1,"filters":{"allowed_extensions":[],"max_file_size_mb":null}})"),
         "",
         [](const AppConfig& c) {
             const auto& f = c.folders.at(0);
             // The time is signed and takes -1 as it is, whereas `file_count` is a u64 and rejects
             // the same number in the row for negative counts.
             EXPECT_EQ(f.last_indexed, -1);
             // An empty list is still a present one: the optional is set and holds no entries,
             // unlike the null size limit below, which leaves its optional unset. The ASSERT
             // protects the dereference that follows.
             ASSERT_TRUE(f.filters.allowed_extensions);
             EXPECT_TRUE(f.filters.allowed_extensions->empty());
             EXPECT_FALSE(f.filters.max_file_size_mb);
         }},
        {"folder as array of six values", with_folder(R"(["/d","d",true,"Completed",5,7])"), "",
         [](const AppConfig& c) {
             // The positions run path, name, `is_onedrive`, `index_status`, `last_indexed`,
             // `file_count`, so 7 is the count and 5 the time. The seventh field, the filters, is
             // left to its default.
             EXPECT_EQ(c.folders.at(0).file_count, 7u);
             EXPECT_EQ(c.folders.at(0).index_status, IndexStatus::Completed);
         }},
        {"folder as array of three values", with_folder(R"(["/d","d",true])"),
         "invalid length 3, expected struct FolderConfig with 7 elements", {}},
        {"rag with its four required keys", with_rag(R"({"enabled":true,"hybrid_search":false,"max_results":-5,"embeddings_ready":true})"),
         "",
         [](const AppConfig& c) {
             // The result limit is a signed i32 with no lower bound applied on reading, so -5
             // reaches the record.
             EXPECT_EQ(c.rag.max_results, -5);
             EXPECT_EQ(c.rag.image_captioning_provider, ImageCaptioningProvider::None);
             // 120 seconds is the default for an absent key only. An explicit null in that place
             // is a type error and does not fall back to it.
             EXPECT_EQ(c.rag.embedding_timeout_secs, 120u);
         }},
        {"rag without max_results", with_rag(R"({"enabled":true,"hybrid_search":false,"embeddings_ready":true})"),
         "missing field `max_results`", {}},
        {"rag time-out null", with_rag(R"([true,true,1,true,false,"none",null])"), "invalid type: null, expected u32", {}},
        {"rag time-out negative", with_rag(R"([true,true,1,true,false,"none",-1])"),
         "invalid value: integer `-1`, expected u32", {}},
        {"rag time-out at u32 max", with_rag(R"([true,true,1,true,false,"phi3vision",4294967295])"), "",
         [](const AppConfig& c) { EXPECT_EQ(c.rag.embedding_timeout_secs, 4294967295u); }},
        {"rag results as whole-number float",
         with_rag(R"({"enabled":true,"hybrid_search":false,"max_results":10.0,"embeddings_ready":true})"),
         "invalid type: floating point `10.0`, expected i32", {}},
        {"rag results past i32", with_rag(R"([true,true,2147483648,true])"),
         "invalid value: integer `2147483648`, expected i32", {}},
        {"captioning alias of the command is not a stored name", with_rag(R"([true,true,1,true,false,"azurevision"])"),
         "unknown variant `azurevision`, expected one of `none`, `mobilenet`, `gpt4ovision`, `phi3vision`", {}},
        {"rag with more values than fields", with_rag(R"([true,true,1,true,false,"none",0,1])"),
         "trailing characters", {}},
    });
}

}  // namespace
}  // namespace lumora::config

namespace lumora::config {
namespace {

// The configuration the front end sends arrives as a parsed value: it reads to the same record as the text, and
// its errors carry no position.
TEST(SectionReading, ParsedValueReadsLikeText) {
    // Documents chosen for forms where the two routes could diverge: keys in an unusual order,
    // with the provider's `type` after its other values, an enumeration written as a one-key
    // object, a null optional, a fractional number and an empty list.
    const std::string documents[] = {
        config_document(R"("ai_models":{"custom_models":[{"provider_config":{"api_key":null,"base_url":"u","type":"vllm"},)"
                        R"("model_id":"m","name":"n","id":"i"}],"v2_migrated":true},"background_priority":{"low":null},)"
                        R"("voice":{"tts_speed":1.5},"integrations":{"teams_last_sync":null})"),
        config_document(R"("tool_permissions":{"block_file_edits":true},"ai_styles":{"styles":[]})"),
        config_document(R"("ai_models":{"custom_models":[{"provider_config":{"type":"l_m_studio"},"model_id":"m","name":"n","id":"i"}]})"),
    };
    for (const auto& text : documents) {
        auto from_text = read_config(text);
        // Second route: the text is first parsed into a generic JSON value and the record is then
        // built from that value, with no source text left to take a position from.
        auto from_value = core::json::record_from_json<AppConfig>(core::Json::parse(text));
        // Both results must hold a value before they are dereferenced below. A failure here ends
        // the test, so later documents are not tried.
        ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
        ASSERT_TRUE(from_value.has_value()) << from_value.error().message();
        // Compares whole records, so a difference in any field that takes part in equality shows
        // up. Only agreement is tested; what the individual fields should contain is fixed by the
        // tables above.
        EXPECT_EQ(*from_value, *from_text);
    }
    // Each pair is a document and the complete message expected for it. Missing fields are
    // reported in the order the record declares them: a `rag` with only `enabled` names
    // `hybrid_search`, the next one.
    const std::pair<std::string, std::string> rejected[] = {
        {config_document(R"("ai_models":{"custom_models":[{"provider_config":{"type":"Custom"},"model_id":"m","name":"n","id":"i"}]})"),
         "unknown variant `Custom`, expected one of `azure_open_a_i`, `open_a_i`, `anthropic`, `ollama`, "
         "`l_m_studio`, `lm_studio`, `vllm`, `custom`"},
        {config_document(R"("rag":{"enabled":true})"), "missing field `hybrid_search`"},
        {R"({"folders":[]})", "missing field `appearance`"},
    };
    for (const auto& [text, error] : rejected) {
        auto from_value = core::json::record_from_json<AppConfig>(core::Json::parse(text));
        // There is no scoped trace in this loop, so the document itself is streamed to identify
        // the failing entry.
        ASSERT_FALSE(from_value.has_value()) << text;
        // Unlike in `run`, the message is compared without stripping a position first, so an error
        // from this route that did carry one would fail here.
        EXPECT_EQ(from_value.error().message(), error);
    }
}

}  // namespace
}  // namespace lumora::config
