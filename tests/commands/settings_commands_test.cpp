// The model, answer-style and connection-test commands through the host, against a loopback model server.
#include <mutex>
#include <thread>

#include "commands_fixture.h"
#include "config/front_end_config.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using testing_support::ModelPeer;
using testing_support::ScriptedResponse;

core::Json model_form(const std::string& provider, const std::string& endpoint, const std::string& key) {
    return {{"name", "Mío"}, {"provider", provider}, {"endpoint", endpoint}, {"apiKey", key}, {"modelId", "m-1"}};
}

void block_saves(const lumora::Folders& folders) {
    const fs::path file = *folders.app_config_path();
    fs::remove(file);
    fs::create_directories(file / "blocker");
}

class RecordingTelemetry final : public lumora::auth::TelemetryService {
public:
    void track_event(std::string_view event, const core::Json& properties) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), properties.dump());
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

class ModelCommandsTest : public CommandsFixture {
protected:
    ModelCommandsTest() { context.telemetry = &telemetry; }
    ModelPeer peer;
    RecordingTelemetry telemetry;
};

TEST_F(ModelCommandsTest, ACustomModelIsStoredProtectedAndShownMasked) {
    core::Json added = value("add_custom_ai_model", model_form("openai", peer.url("/v1/chat/completions"), "sk-0123456789abcdefXYZ"));
    EXPECT_EQ(added["provider_config"]["type"], "open_a_i");
    EXPECT_EQ(added["provider_config"]["base_url"], peer.url("/v1"));
    EXPECT_EQ(added["provider_config"]["api_key"], lumora::config::mask_secret("sk-0123456789abcdefXYZ"));
    EXPECT_EQ(added["is_default"], false);
    EXPECT_EQ(added["created_at"], 1'700'000'000);
    EXPECT_EQ(added["capabilities"]["supports_reasoning"], false);
    EXPECT_EQ(added["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(value("get_custom_ai_models")[0], added);
    EXPECT_EQ(testing_support::read_file(*folders.app_config_path()).find("sk-0123456789abcdefXYZ"), std::string::npos);
    EXPECT_EQ(*stored_config().ai_models.custom_models[0].provider_config.api_key(), "sk-0123456789abcdefXYZ");
}

TEST_F(ModelCommandsTest, ProviderWordsMapToTheirStoredForms) {
    struct Case {
        const char* provider;
        const char* key;
        core::Json expected;
    };
    const Case cases[] = {
        {"azure", "k", {{"type", "azure_open_a_i"}, {"base_url", "https://r.example"}, {"api_key", ""},
                        {"deployment_name", "m-1"}, {"api_version", "2025-01-01-preview"}}},
        {"ollama", "k", {{"type", "ollama"}, {"base_url", "https://r.example/openai/deployments/x"}}},
        {"vllm", "", {{"type", "vllm"}, {"base_url", "https://r.example/openai/deployments/x"}, {"api_key", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        core::Json added = value("add_custom_ai_model", model_form(c.provider, "https://r.example/openai/deployments/x", c.key));
        core::Json provider = added["provider_config"];
        if (provider.contains("api_key") && !provider["api_key"].is_null()) provider["api_key"] = "";
        EXPECT_EQ(provider.dump(), c.expected.dump());
    }
    for (const char* word : {"lm_studio", "OpenAI"})
        EXPECT_EQ(error("add_custom_ai_model", model_form(word, "http://x", "")), std::string("Unknown provider: ") + word);
    EXPECT_EQ(error("add_custom_ai_model", {{"name", "a"}, {"provider", "ollama"}, {"endpoint", "e"}, {"modelId", "m"}}),
              "invalid args `apiKey` for command `add_custom_ai_model`: command add_custom_ai_model missing required key apiKey");
}

TEST_F(ModelCommandsTest, EditingKeepsTheKeyUnlessANewOneIsSent) {
    core::Json added = value("add_custom_ai_model", model_form("openai", peer.url(), "sk-original-key-123456"));
    const std::string id = added["id"];
    core::Json form = model_form("openai", peer.url() + "/", "");
    form["id"] = id;
    form.erase("apiKey");
    form["supportsReasoning"] = true;
    core::Json edited = value("update_custom_ai_model", form);
    EXPECT_EQ(edited["capabilities"]["supports_reasoning"], true);
    EXPECT_EQ(*stored_config().ai_models.custom_models[0].provider_config.api_key(), "sk-original-key-123456");
    form["apiKey"] = edited["provider_config"]["api_key"];  // the mask comes back
    form["name"] = "Otro nombre";
    value("update_custom_ai_model", form);
    EXPECT_EQ(*stored_config().ai_models.custom_models[0].provider_config.api_key(), "sk-original-key-123456");
    form["apiKey"] = "sk-replaced";
    value("update_custom_ai_model", form);
    EXPECT_EQ(*stored_config().ai_models.custom_models[0].provider_config.api_key(), "sk-replaced");
    form["id"] = "nope";
    EXPECT_EQ(error("update_custom_ai_model", form), "Model not found: nope");
}

TEST_F(ModelCommandsTest, AnUntouchedKeyDoesNotFollowTheModelToAnotherProviderOrAddress) {
    core::Json added = value("add_custom_ai_model", model_form("openai", peer.url(), "sk-original-key-123456"));
    const std::string mask = added["provider_config"]["api_key"];
    struct Case {
        const char* provider;
        std::string endpoint;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"openai", "http://127.0.0.1:9/v1", std::nullopt},
        {"openai", "http://127.0.0.1:9/v1", mask},
        {"custom", peer.url(), std::nullopt},
        {"vllm", peer.url(), mask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.endpoint);
        core::Json form = model_form(c.provider, c.endpoint, c.key.value_or(""));
        form["id"] = added["id"];
        if (!c.key) form.erase("apiKey");
        EXPECT_EQ(error("update_custom_ai_model", form),
                  "Escribe de nuevo la clave API del modelo \"Mío\": su proveedor o su dirección cambiaron y la "
                  "clave guardada no se envía a otro servidor.");
        const auto stored = stored_config().ai_models.custom_models[0];
        EXPECT_EQ(stored.provider_config.base_url(), peer.url("/v1"));
        EXPECT_EQ(*stored.provider_config.api_key(), "sk-original-key-123456");
    }
    // A keyless provider simply drops the key; a key typed again goes with the new address.
    core::Json form = model_form("ollama", "http://127.0.0.1:9", "");
    form["id"] = added["id"];
    form.erase("apiKey");
    EXPECT_EQ(value("update_custom_ai_model", form)["provider_config"]["type"], "ollama");
    form = model_form("openai", "http://127.0.0.1:9/v1", "sk-typed-again");
    form["id"] = added["id"];
    value("update_custom_ai_model", form);
    EXPECT_EQ(*stored_config().ai_models.custom_models[0].provider_config.api_key(), "sk-typed-again");
}

TEST_F(ModelCommandsTest, SwitchingInstallsTheModelsClientAndEditingTheActiveOneRebuildsIt) {
    const std::string id = value("add_custom_ai_model", model_form("openai", peer.url(), "sk-k"))["id"];
    EXPECT_EQ(error("get_active_llm_provider"), "LLM client not initialized");
    // A task waiting for a usable client (the scheduled prompts) is woken by the switch and finds the new client.
    std::shared_ptr<lumora::llm::LlmClient> seen_by_waiter;
    std::thread waiter([&] {
        if (client_ready.wait(core::CancellationToken::never(), core::deadline_in(std::chrono::seconds(20))))
            seen_by_waiter = model.get();
    });
    while (client_ready.waiter_count() == 0) std::this_thread::yield();
    EXPECT_TRUE(value("switch_to_custom_model", {{"modelId", id}}).is_null());
    waiter.join();
    ASSERT_NE(model.get(), nullptr);
    EXPECT_EQ(seen_by_waiter, model.get());
    EXPECT_EQ(model.get()->model_name(), "m-1");
    ASSERT_EQ(telemetry.events.size(), 1u);
    EXPECT_EQ(telemetry.events[0], (std::pair<std::string, std::string>{"model_switched", R"({"to_model":")" + id + R"("})"}));
    EXPECT_EQ(value("get_active_llm_provider"), "AzureOpenAI");
    EXPECT_EQ(value("get_default_model").dump(), R"({"model_type":"custom","model_id":")" + id + R"("})");
    EXPECT_EQ(value("get_active_custom_model")["id"], id);

    auto before = model.get();
    core::Json form = model_form("openai", peer.url(), "sk-k");
    form["id"] = id;
    form["modelId"] = "m-2";
    value("update_custom_ai_model", form);
    EXPECT_NE(model.get(), before);
    EXPECT_EQ(model.get()->model_name(), "m-2");

    // The running client talks to the loopback server with the stored key.
    peer.answer(ScriptedResponse::json(testing_support::chat_response_body("hola")));
    lumora::llm::LlmRequest request;
    request.messages.push_back({"user", "hi"});
    auto answer = model.get()->chat(request, core::CancellationToken::never());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->content, "hola");
    EXPECT_EQ(peer.last_request()->header("Authorization"), "Bearer sk-k");

    EXPECT_EQ(error("switch_to_custom_model", {{"modelId", "missing"}}), "Model not found: missing");
}

TEST_F(ModelCommandsTest, DefaultsAndDeletion) {
    const std::string a = value("add_custom_ai_model", model_form("ollama", peer.url(), ""))["id"];
    const std::string b = value("add_custom_ai_model", model_form("ollama", peer.url(), ""))["id"];
    value("set_default_custom_model", {{"modelId", b}});
    auto stored = stored_config();
    EXPECT_FALSE(stored.ai_models.custom_models[0].is_default);
    EXPECT_TRUE(stored.ai_models.custom_models[1].is_default);
    EXPECT_EQ(error("set_default_model", {{"modelType", "System"}, {"modelId", "gpt-4o"}}),
              "Invalid model type: System. Use 'system' or 'custom'");
    EXPECT_EQ(error("set_default_model", {{"modelType", "system"}, {"modelId", "gpt-4o"}}),
              "Invalid system model: gpt-4o");
    EXPECT_EQ(error("set_default_model", {{"modelType", "custom"}, {"modelId", "zz"}}), "Custom model not found: zz");
    EXPECT_TRUE(value("get_active_model_entry")["id"] == b);

    value("delete_custom_ai_model", {{"modelId", b}});
    EXPECT_EQ(value("get_default_model").dump(), R"({"model_type":"system","model_id":"system-gpt-4o"})");
    EXPECT_TRUE(value("get_active_model_entry").is_null());
    EXPECT_TRUE(value("get_active_custom_model").is_null());
    EXPECT_EQ(value("get_custom_ai_models").size(), 1u);
    EXPECT_EQ(error("delete_custom_ai_model", {{"modelId", b}}), "Model not found: " + b);
    (void)a;
}

TEST_F(ModelCommandsTest, SystemModelsNeedTheBackEndRoute) {
    EXPECT_EQ(value("get_system_ai_models"), core::Json::array());
    EXPECT_EQ(value("get_llm_provider"), "AzureOpenAI");
    EXPECT_EQ(error("switch_azure_model", {{"model", "gpt-x"}}),
              "Modelo 'gpt-x' no disponible. Los modelos se cargan después del inicio de sesión.");
    lumora::config::AIModelEntry entry;
    entry.id = "system-gpt-x";
    entry.name = "GPT X";
    entry.model_id = "gpt-x";
    entry.is_system = true;
    config.ai_models.system_models.push_back(entry);
    EXPECT_EQ(error("switch_azure_model", {{"model", "gpt-x"}}),
              "Backend routing no disponible. Inicia sesión para usar modelos del sistema.");
    EXPECT_EQ(value("get_azure_model"), "gpt-x");
    EXPECT_EQ(stored_config().ai_models.active_selection.model_entry_id, "system-gpt-x");
    EXPECT_EQ(model.get(), nullptr);
}

TEST_F(ModelCommandsTest, AFailedSaveChangesNothing) {
    block_saves(folders);
    EXPECT_TRUE(error("add_custom_ai_model", model_form("ollama", peer.url(), "")).starts_with("Failed to save config: "));
    EXPECT_TRUE(config.ai_models.custom_models.empty());
}

class ConnectionTestTest : public CommandsFixture {
protected:
    ModelPeer peer;
    core::Json form(const std::string& provider, const std::string& key = "sk-test") {
        return {{"endpoint", peer.url()}, {"apiKey", key}, {"modelId", "m-1"}, {"provider", provider}};
    }
};

TEST_F(ConnectionTestTest, VerdictsFollowTheServersAnswer) {
    struct Case {
        int status;
        const char* body;
        std::optional<std::string> error;  // nullopt: true
    };
    const Case cases[] = {
        {200, nullptr, std::nullopt},
        {400, R"({"error":"max_tokens"})", std::nullopt},
        {401, "{}", "API key inválida o sin autorización."},
        {404, R"({"error":"insufficient_quota"})", "Sin cuota disponible. Revisa tu plan y facturación en el proveedor."},
        {404, "{}", "Endpoint no encontrado (404). Verifica la URL y el modelo."},
        {403, "{}", "No se pudo conectar: API error (403 Forbidden): {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        peer.answer(c.body == nullptr ? ScriptedResponse::json(testing_support::chat_response_body("ok"))
                                      : ScriptedResponse::json(c.body, c.status));
        if (c.error) {
            EXPECT_EQ(error("test_custom_model_connection", form("openai")), *c.error);
        } else {
            EXPECT_EQ(value("test_custom_model_connection", form("openai")), true);
        }
    }
    auto sent = core::Json::parse(peer.last_request()->body);
    EXPECT_EQ(sent["max_tokens"], 1);
    EXPECT_EQ(sent["messages"][0]["content"], "test");
    EXPECT_EQ(peer.last_request()->header("Authorization"), "Bearer sk-test");
}

TEST_F(ConnectionTestTest, KeylessProvidersSendNoAuthorisationAndAnthropicSpeaksItsOwnFormat) {
    peer.answer(ScriptedResponse::json(testing_support::chat_response_body("ok")));
    EXPECT_EQ(value("test_custom_model_connection", form("ollama")), true);
    EXPECT_FALSE(peer.last_request()->has_header("Authorization"));
    EXPECT_EQ(value("test_custom_model_connection", form("vllm", "")), true);
    EXPECT_FALSE(peer.last_request()->has_header("Authorization"));

    peer.answer(ScriptedResponse::json(testing_support::anthropic_response_body("ok")));
    EXPECT_EQ(value("test_custom_model_connection", form("anthropic")), true);
    EXPECT_EQ(peer.last_request()->path, "/messages");
    EXPECT_EQ(peer.last_request()->header("x-api-key"), "sk-test");
    EXPECT_EQ(core::Json::parse(peer.last_request()->body)["max_tokens"], 1);

    const auto before = peer.requests().size();
    EXPECT_EQ(error("test_custom_model_connection", form("OpenAI")), "Unknown provider: OpenAI");
    EXPECT_EQ(peer.requests().size(), before);
    EXPECT_TRUE(config.ai_models.custom_models.empty());
}

class StyleCommandsTest : public CommandsFixture {};

TEST_F(StyleCommandsTest, PresetsCanBeChosenButNotChanged) {
    core::Json styles = value("get_ai_styles");
    ASSERT_EQ(styles.size(), 4u);
    EXPECT_EQ(styles[1]["id"], "preset-formal");
    EXPECT_TRUE(value("get_active_style").is_null());
    value("set_active_style", {{"styleId", "preset-formal"}});
    EXPECT_EQ(value("get_active_style")["id"], "preset-formal");
    EXPECT_EQ(error("update_custom_style", {{"id", "preset-formal"}, {"name", "n"}, {"description", "d"}, {"instructions", "i"}}),
              "No se pueden editar los estilos predefinidos");
    EXPECT_EQ(error("delete_custom_style", {{"styleId", "preset-formal"}}),
              "No se pueden eliminar los estilos predefinidos");
    EXPECT_EQ(error("set_active_style", {{"styleId", "PRESET-FORMAL"}}), "Estilo no encontrado: PRESET-FORMAL");
    EXPECT_EQ(value("get_active_style")["id"], "preset-formal");
    value("set_active_style", core::Json::object());
    EXPECT_TRUE(value("get_active_style").is_null());
    EXPECT_FALSE(stored_config().ai_styles.active_style_id.has_value());
}

TEST_F(StyleCommandsTest, UserStylesAreAddedEditedAndDeleted) {
    core::Json a = value("add_custom_style", {{"name", "X"}, {"description", ""}, {"instructions", ""}});
    core::Json b = value("add_custom_style", {{"name", "X"}, {"description", "d"}, {"instructions", "i"}});
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(a.dump(), core::Json({{"id", a["id"]}, {"name", "X"}, {"description", ""}, {"instructions", ""},
                                    {"is_preset", false}, {"created_at", 1'700'000'000}}).dump());
    value("set_active_style", {{"styleId", a["id"]}});
    core::Json edited = value("update_custom_style", {{"id", a["id"]}, {"name", "Y"}, {"description", "dd"}, {"instructions", "ii"}});
    EXPECT_EQ(edited["created_at"], 1'700'000'000);
    EXPECT_EQ(value("get_ai_styles")[4]["name"], "Y");
    EXPECT_EQ(value("get_active_style")["name"], "Y");
    value("delete_custom_style", {{"styleId", b["id"]}});
    EXPECT_EQ(value("get_active_style")["id"], a["id"]);
    value("delete_custom_style", {{"styleId", a["id"]}});
    EXPECT_TRUE(value("get_active_style").is_null());
    EXPECT_EQ(stored_config().ai_styles.styles.size(), 4u);
    EXPECT_EQ(error("delete_custom_style", {{"styleId", a["id"]}}), "Estilo no encontrado: " + a["id"].get<std::string>());
}

TEST_F(StyleCommandsTest, DuplicateIdsFromAHandEditedFile) {
    lumora::config::AIStyleEntry twin{"dup", "one", "", "", false, 1};
    config.ai_styles.styles.push_back(twin);
    twin.name = "two";
    config.ai_styles.styles.push_back(twin);
    value("update_custom_style", {{"id", "dup"}, {"name", "changed"}, {"description", ""}, {"instructions", ""}});
    EXPECT_EQ(config.ai_styles.styles[4].name, "changed");
    EXPECT_EQ(config.ai_styles.styles[5].name, "two");
    value("delete_custom_style", {{"styleId", "dup"}});
    EXPECT_EQ(config.ai_styles.styles.size(), 4u);
}

TEST_F(StyleCommandsTest, AFailedSaveIsReportedAndChangesNothing) {
    block_saves(folders);
    const std::string text = error("add_custom_style", {{"name", "X"}, {"description", ""}, {"instructions", ""}});
    EXPECT_TRUE(text.starts_with("Error guardando config: ")) << text;
    EXPECT_EQ(value("get_ai_styles").size(), 4u);
}

}  // namespace
}  // namespace commands_test
