// config.json on disk: the default file, the corrections of older files, protected credentials, the PIN hash, an
// unreadable file kept aside, and atomic, serialised saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "config/app_config_file.h"
#include "config/config_credentials.h"
#include "config/config_error.h"
#include "config/data_protector.h"
#include "config_file_fixture.h"
#include "config_test_support.h"
#include "core/fs/os_error.h"
#include "system_call_fakes.h"
#include "core/json/record.h"
#include "log/folders.h"
#include "log/logger.h"
#include "support/temp_dir.h"

namespace lumora::config {
namespace {

namespace fs = std::filesystem;
using testing::config_document;
using testing::ConfigFile;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The default file as written on first start, with the PIN hash (random salt) replaced by a placeholder.
constexpr std::string_view default_config_json = R"({
  "folders": [],
  "individual_files": [],
  "appearance": {
    "theme": "auto",
    "font_size": 14
  },
  "privacy": {
    "telemetry_enabled": false
  },
  "rag": {
    "enabled": false,
    "hybrid_search": true,
    "max_results": 15,
    "embeddings_ready": false,
    "advanced_image_search": false,
    "image_captioning_provider": "none",
    "embedding_timeout_secs": 120
  },
  "background_priority": "normal",
  "advanced": {
    "pin": "<PIN HASH>",
    "system_prompt": "Eres Lumora, un asistente inteligente del Grupo Educativo Lumora (integrado por Universidad Lumora, Colegio Lumora, Instituto Tecnológico Lumora, Escuela de Negocios Lumora y sus centros de idiomas y de educación continua). Tu objetivo es ayudar a estudiantes, profesores y personal del Grupo Educativo Lumora con sus consultas. Responde de manera profesional, amigable y precisa. Si no estás seguro de algo, es mejor admitirlo que inventar información. Cuando sea apropiado, puedes hacer referencias a la cultura y valores del Grupo Lumora.",
    "mcp_tools": {
      "mcp_localdb_files": true,
      "mcp_ragops_main": true,
      "mcp_ragnotes_main": true,
      "mcp_ragteams_main": true,
      "mcp_ragteams_teams": true,
      "mcp_ragcalendar_main": true,
      "mcp_ragcalendar_calendar": true,
      "mcp_ragemail_main": true,
      "mcp_ragemail_email": true
    },
    "api_endpoints": {
      "azure_base_url": "https://lumora-openai.openai.azure.example/openai/deployments",
      "azure_model": "gpt-4o",
      "azure_embedding_model": "text-embedding-ada-002",
      "huggingface_base_url": "https://huggingface.co",
      "fastembed_repo_id": "intfloat/multilingual-e5-small",
      "fastembed_revision": "main",
      "mobilenet_model_url": "https://huggingface.co/onnx-community/mobilenetv3_small_100.lamb_in1k/resolve/main/onnx/model.onnx"
    },
    "local_llm": {},
    "custom_models": {
      "models": [],
      "active_model_id": null,
      "default_model_type": "system",
      "default_model_id": ""
    }
  },
  "integrations": {
    "onedrive_enabled": false,
    "sharepoint_enabled": false,
    "teams_enabled": false,
    "outlook_enabled": false,
    "onenote_enabled": false,
    "calendar_enabled": false,
    "calendar_sync": {
      "enabled_calendars": []
    },
    "teams_sync": {
      "include_chats": true,
      "include_channels": true,
      "include_files": false,
      "history_days": 15,
      "sync_interval_minutes": 0
    },
    "email_sync": {
      "history_days": 15,
      "sync_interval_minutes": 0,
      "include_inbox": true,
      "include_sent": true,
      "include_drafts": false,
      "include_archive": false
    },
    "onenote_sync": {
      "history_days": 15,
      "sync_interval_minutes": 0,
      "include_shared": false,
      "include_images": true,
      "include_attachments": false,
      "enabled_notebook_ids": [],
      "gone_notebooks": []
    },
    "onedrive_sync": {
      "max_file_size_mb": 50,
      "synced_folders": [],
      "sync_interval_minutes": 0,
      "gone_folders": []
    }
  },
  "auto_generate_embeddings": true,
  "max_file_size_mb": 50,
  "include_hidden_files": false,
  "ignored_extensions": [
    ".tmp",
    ".log",
    ".cache",
    ".DS_Store"
  ],
  "auto_indexing_enabled": true,
  "ai_models": {
    "system_models": [],
    "custom_models": [],
    "active_selection": {
      "model_entry_id": "system-gpt-4o",
      "is_system": true
    },
    "local_llm": {},
    "v2_migrated": true
  },
  "ai_styles": {
    "styles": [
      {
        "id": "preset-conciso",
        "name": "Conciso",
        "description": "Respuestas cortas y directas",
        "instructions": "ESTILO DE RESPUESTA: Sé extremadamente conciso y directo. Usa frases cortas. No repitas información. Ve al punto sin introducciones ni conclusiones innecesarias. Usa listas y bullet points cuando sea posible en lugar de párrafos largos.",
        "is_preset": true,
        "created_at": 0
      },
      {
        "id": "preset-formal",
        "name": "Formal",
        "description": "Tono profesional y académico",
        "instructions": "ESTILO DE RESPUESTA: Usa un tono formal, profesional y académico. Estructura tus respuestas de manera clara y organizada. Evita coloquialismos y expresiones informales. Usa vocabulario técnico cuando sea apropiado y proporciona contexto para términos especializados.",
        "is_preset": true,
        "created_at": 0
      },
      {
        "id": "preset-detallado",
        "name": "Detallado",
        "description": "Explicaciones exhaustivas con ejemplos",
        "instructions": "ESTILO DE RESPUESTA: Proporciona explicaciones exhaustivas y detalladas. Incluye ejemplos concretos cuando sea posible. Desglosa conceptos complejos paso a paso. Ofrece contexto adicional y consideraciones relevantes que enriquezcan la respuesta.",
        "is_preset": true,
        "created_at": 0
      },
      {
        "id": "preset-creativo",
        "name": "Creativo",
        "description": "Tono amigable con analogías y ejemplos creativos",
        "instructions": "ESTILO DE RESPUESTA: Sé amigable y creativo en tus respuestas. Usa analogías y metáforas para explicar conceptos. Haz las explicaciones interesantes y memorables. Mantén un tono cercano y accesible sin perder precisión.",
        "is_preset": true,
        "created_at": 0
      }
    ],
    "active_style_id": null
  },
  "developer_mode": false,
  "voice": {
    "enabled": false,
    "stt_language": "es-MX",
    "tts_voice": "es-MX-DaliaNeural",
    "tts_speed": 1.0,
    "speech_region": "",
    "speech_key": ""
  },
  "tool_permissions": {
    "file_edits": "ask",
    "shell_exec": "ask",
    "block_sub_agents": false
  },
  "backend_url": "https://api.lumora.example",
  "survey_last_shown_at": null
})";

// Compares the whole text, so the order of the keys, the indentation and number forms such as
// `1.0` are fixed along with the values. A new setting or a changed default has to be entered in
// the expected text as well.
TEST_F(ConfigFile, FirstLoadWritesTheDefaultFile) {
    auto loaded = load_app_config(folders());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();

    std::string text = stored_text();
    std::smatch pin;
    // Captures the hash from the file so that it can be compared with the one in memory. The salt
    // differs on each run, so the text comparison below has to put the placeholder in its place.
    ASSERT_TRUE(std::regex_search(text, pin, std::regex(R"re("pin": "(pwhash:\$argon2id\$[^"]+)")re")));
    EXPECT_EQ(std::regex_replace(text, std::regex(R"("pin": "pwhash:[^"]+")"), R"("pin": "<PIN HASH>")"),
              default_config_json);
    // Memory holds the same hash, which matches the build's default PIN.
    EXPECT_EQ(loaded->advanced.pin, pin[1].str());
    EXPECT_TRUE(pin_matches(loaded->advanced.pin, build::default_advanced_pin));
    // The PIN is copied from the loaded record because its hash cannot be predicted; all other
    // fields must equal the built-in defaults.
    AppConfig expected = AppConfig::defaults();
    expected.advanced.pin = loaded->advanced.pin;
    EXPECT_EQ(*loaded, expected);
    // No secret is present, so no key file is made; the file is private to the user.
    EXPECT_EQ(product_files(), std::vector<std::string>{"config.json"});
    struct stat info {};
    ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second load reads the file back to the same record.
    auto again = load_app_config(folders());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *loaded);
}

// One document holds several older forms at once: a clear PIN, models under
// `advanced.custom_models`, a catalogue not yet converted and boolean tool permissions. Loading
// corrects the record but leaves the file alone; the save afterwards writes the new form.
TEST_F(ConfigFile, OlderFilesAreCorrectedInMemoryOnly) {
    const std::string older = config_document(
        R"("advanced":{"pin":"1234","system_prompt":"p","custom_models":{"models":[)"
        R"({"id":"az","name":"Azure","provider":"azure","endpoint":"https://r.example/openai/deployments/dep/chat/completions",)"
        R"("api_key":"azure-key","model_id":"gpt-dep","is_default":true,"created_at":10},)"
        R"({"id":"cu","name":"Custom","provider":"custom","endpoint":"http://lan:1","api_key":"","model_id":"m",)"
        R"("is_default":false,"created_at":11}],"default_model_type":"custom","default_model_id":"az"}},)"
        R"("ai_models":{"system_models":[{"id":"system-gpt-4o","name":"GPT-4o","model_id":"gpt-4o","is_system":true,)"
        R"("provider_config":{"type":"open_a_i","base_url":"https://h/v1","api_key":""}}],"v2_migrated":false},)"
        R"("tool_permissions":{"block_shell_exec":false,"shell_exec":"block","block_file_edits":true})");
    write_config(older);

    auto loaded = load_app_config(folders());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    const auto& catalogue = loaded->ai_models;
    EXPECT_TRUE(catalogue.v2_migrated);
    // The stored system model, which has an empty key, is dropped, and the two models from
    // `advanced` make up the custom list.
    EXPECT_TRUE(catalogue.system_models.empty());
    ASSERT_EQ(catalogue.custom_models.size(), 2u);
    EXPECT_EQ(catalogue.custom_models[0].provider_config.value,
              ProviderConfig::Variant(ProviderConfig::AzureOpenAI{"https://r.example", "azure-key", "gpt-dep",
                                                                  "2025-01-01-preview"}));
    // An empty key becomes no key at all, so callers have to test the pointer before they use it.
    EXPECT_EQ(catalogue.custom_models[1].provider_config.api_key(), nullptr);
    // The older pair of type "custom" and id "az" becomes the active selection, with `is_system`
    // false.
    EXPECT_EQ(catalogue.active_selection, (ActiveModelSelection{"az", false}));

    // Where an older boolean is present it decides over the mode: `block_shell_exec` false gives
    // Allow although the file says "block". `block_file_edits` true gives Block with no mode
    // stored.
    EXPECT_EQ(loaded->tool_permissions.shell_exec, ToolPermissionMode::Allow);
    EXPECT_EQ(loaded->tool_permissions.file_edits, ToolPermissionMode::Block);
    // Both booleans are cleared once they have been turned into modes. Left set, they would go on
    // deciding over a mode that the user picks later.
    EXPECT_FALSE(loaded->tool_permissions.block_shell_exec);
    EXPECT_FALSE(loaded->tool_permissions.block_file_edits);

    // The older PIN is held hashed; the file itself is untouched until the next save.
    EXPECT_TRUE(is_pin_hash(loaded->advanced.pin));
    EXPECT_TRUE(pin_matches(loaded->advanced.pin, "1234"));
    EXPECT_EQ(stored_text(), older);

    // The next save writes the corrected record with the secrets protected and the PIN hashed.
    ASSERT_TRUE(save_app_config(folders(), *loaded).has_value());
    const auto stored = stored_json();
    EXPECT_EQ(stored["ai_models"]["v2_migrated"], true);
    // Three keys remain, the two modes and `block_sub_agents`: the older booleans are not written
    // back.
    EXPECT_EQ(stored["tool_permissions"].size(), 3u);
    const std::string key = stored["ai_models"]["custom_models"][0]["provider_config"]["api_key"];
    EXPECT_TRUE(DataProtector::is_protected(key));
    // The same key is present in the older list and in the catalogue, and both copies have to be
    // protected. Missing one would leave it readable in the file, which the search for "azure-key"
    // below would find.
    EXPECT_TRUE(DataProtector::is_protected(stored["advanced"]["custom_models"]["models"][0]["api_key"].get<std::string>()));
    EXPECT_EQ(stored["advanced"]["custom_models"]["models"][1]["api_key"], "");   // nothing to protect
    EXPECT_EQ(stored_text().find("azure-key"), std::string::npos);
    EXPECT_EQ(stored_text().find("1234"), std::string::npos);

    auto reloaded = load_app_config(folders());
    ASSERT_TRUE(reloaded.has_value());
    // Opening the protected values gives back the same record, so a round trip through the disk
    // loses nothing.
    EXPECT_EQ(*reloaded, *loaded);
}

TEST_F(ConfigFile, DevelopmentBackendIsMovedToProductionAndSaved) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {std::string(build::development_backend_url) + "//", std::string(build::production_backend_url)},
        {std::string(build::development_backend_url), std::string(build::production_backend_url)},
        {"HTTPS://DEV-API.LUMORA.EXAMPLE", "HTTPS://DEV-API.LUMORA.EXAMPLE"},   // the comparison is exact
        {"https://other.example/", "https://other.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The empty `ai_models` leaves a conversion to do in each case. It shows that this
        // correction alone does not cause a save, whereas the move of the backend does and takes
        // the conversion along.
        const std::string document = config_document(R"("backend_url":")" + c.stored + R"(","ai_models":{})");
        write_config(document);
        auto loaded = load_app_config(folders());
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
        EXPECT_EQ(loaded->backend_url, c.expected);
        // A case that expects its own stored address is one where the file must stay as it was,
        // byte for byte.
        if (c.expected == c.stored) {
            EXPECT_EQ(stored_text(), document);
        } else {
            // Saved at once, with the other corrections (the catalogue flag set by the conversion).
            EXPECT_EQ(stored_json()["backend_url"], c.expected);
            EXPECT_EQ(stored_json()["ai_models"]["v2_migrated"], true);
        }
    }
}

TEST_F(ConfigFile, ClearCredentialsOfOlderFilesAreProtectedAtTheNextSave) {
    write_config(config_document(
        R"("voice":{"speech_key":"speech-secret"},"ai_models":{"v2_migrated":true,"custom_models":[)"
        R"({"id":"u","name":"n","model_id":"m","provider_config":{"type":"open_a_i","api_key":"sk-clear"}},)"
        R"({"id":"v","name":"n","model_id":"m","provider_config":{"type":"vllm"}}]})"));
    auto loaded = load_app_config(folders());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // A value without the mark of protection is taken as clear text and used as it is, so older
    // files go on working before their first save.
    EXPECT_EQ(*loaded->ai_models.custom_models[0].provider_config.api_key(), "sk-clear");
    EXPECT_EQ(loaded->voice.speech_key, "speech-secret");

    ASSERT_TRUE(save_app_config(folders(), *loaded).has_value());
    const std::string text = stored_text();
    EXPECT_EQ(text.find("sk-clear"), std::string::npos);
    EXPECT_EQ(text.find("speech-secret"), std::string::npos);
    // A provider without a key is stored as null; there is no secret to protect.
    EXPECT_TRUE(stored_json()["ai_models"]["custom_models"][1]["provider_config"]["api_key"].is_null());
    struct stat info {};
    // The key file appears with the first secret saved. It opens all protected values, so it gets
    // the same owner-only permissions as the configuration.
    ASSERT_EQ(::stat((product_dir() / "protection.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reloaded = load_app_config(folders());
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(*reloaded, *loaded);
}

// Follows one damaged value through load, save and replacement, then does the same for a missing
// key file. In both cases the stored text is kept, since dropping it would lose a credential that
// might still be opened elsewhere.
TEST_F(ConfigFile, CredentialThatCannotBeOpenedIsKeptAsStoredAndLogged) {
    ASSERT_TRUE(save_app_config(folders(), config_with_credentials()).has_value());

    // Damage one protected value; the other stays readable and nothing else is lost.
    core::Json stored = stored_json();
    std::string speech = stored["voice"]["speech_key"];
    // Swaps the last character but one for 'A', or for 'B' if it was 'A' already, so the value is
    // different whatever it held.
    speech[speech.size() - 2] = speech[speech.size() - 2] == 'A' ? 'B' : 'A';
    stored["voice"]["speech_key"] = speech;
    write_config(stored.dump(2));

    auto loaded = load_app_config(folders());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(loaded->voice.speech_key, speech);
    // The record holds the protected text, which is no use as a key. Code that needs the
    // credential has to go through `usable_credential`, which gives an empty string for it.
    EXPECT_EQ(usable_credential(loaded->voice.speech_key), "");
    EXPECT_EQ(*loaded->ai_models.custom_models[0].provider_config.api_key(), "sk-kept");
    const std::string log_text = session_log();
    // The log names the field, so that the user can tell which credential to enter again, but
    // quotes neither the clear nor the protected text.
    EXPECT_NE(log_text.find("voice.speech_key"), std::string::npos);
    EXPECT_EQ(log_text.find("speech-secret"), std::string::npos);
    EXPECT_EQ(log_text.find(speech), std::string::npos);
    // Saved again, it goes back exactly as it was, until the user replaces it.
    ASSERT_TRUE(save_app_config(folders(), *loaded).has_value());
    // The save recognises the text as already protected and does not protect it a second time;
    // another layer would make it impossible to open later.
    EXPECT_EQ(stored_json()["voice"]["speech_key"], speech);
    loaded->voice.speech_key = "new-speech-key";
    ASSERT_TRUE(save_app_config(folders(), *loaded).has_value());
    EXPECT_EQ(load_app_config(folders()).value().voice.speech_key, "new-speech-key");

    // A value protected under another key (another machine or user) is kept the same way.
    const std::string sealed_key = stored_json()["ai_models"]["custom_models"][0]["provider_config"]["api_key"];
    // Without the key file the stored values can no longer be opened. The load still succeeds, and
    // the model's key comes back as the protected text read just before.
    fs::remove(product_dir() / "protection.key");
    auto foreign = load_app_config(folders());
    ASSERT_TRUE(foreign.has_value());
    EXPECT_EQ(*foreign->ai_models.custom_models[0].provider_config.api_key(), sealed_key);
}

TEST_F(ConfigFile, UnreadableFileIsMovedAsideBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    // The messages are compared in full, with their position. In the first case the text ends
    // after 13 characters, hence column 13; `{}` ends at column 2. The byte FF cannot occur in
    // UTF-8, so that file is refused as text before its JSON matters.
    const Case cases[] = {
        {"not JSON", "{\"folders\": [", "EOF while parsing a list at line 1 column 13"},
        {"missing required key", "{}", "missing field `folders` at line 1 column 2"},
        {"invalid UTF-8", config_document("\"backend_url\":\"\xff\""), "stream did not contain valid UTF-8"},
        {"PIN of the wrong type", config_document(R"("advanced":{"pin":4321,"system_prompt":""})"),
         "invalid type: integer `4321`, expected a string at line 1 column 206"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty folder, so that the one file found after the load can
        // only be the one moved aside.
        fs::remove_all(product_dir());
        write_config(c.content);
        auto loaded = load_app_config(folders());
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().message(), c.error);
        auto files = product_files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].starts_with("config.json.bad-")) << files[0];
        // The kept file has the original bytes, including those that are not valid UTF-8, so the
        // user can still repair it by hand.
        EXPECT_EQ(read_file(product_dir() / files[0]), c.content);

        // The start-up then runs on defaults; its first save cannot touch the kept file.
        ASSERT_TRUE(save_app_config(folders(), AppConfig::defaults()).has_value());
        // Two files: the one kept aside and the new `config.json`.
        EXPECT_EQ(product_files().size(), 2u);
    }
    // The log says what was wrong without quoting the value, which may be a secret.
    const std::string log_text = session_log();
    EXPECT_NE(log_text.find("moved aside to config.json.bad-"), std::string::npos);
    EXPECT_NE(log_text.find("invalid type: integer <value>, expected a string"), std::string::npos);
    // The returned error does quote the number, as the last case expects, so the value has to be
    // taken out on the way to the log. Code that logs the message itself would bring it back.
    EXPECT_EQ(log_text.find("4321"), std::string::npos);
}

// Something planted at config.json is never read through (a link's target stays as it is) nor waited on (a FIFO
// with no writer would hold the start up): the load fails at once, the entry is moved aside, and the start-up's
// save of the defaults then writes a file of its own.
TEST_F(ConfigFile, WhatIsPlantedAtTheConfigNameIsNeitherFollowedNorWaitedOn) {
    // Lies next to the product folder, not in it, so it outlasts the `remove_all` at the start of
    // each case and can show whether it was touched.
    const fs::path outside = product_dir().parent_path() / "outside.json";
    const fs::path config = product_dir() / "config.json";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to a file outside", [&] { fs::create_symlink(outside, config); }},
        {"a dangling link", [&] { fs::create_symlink(product_dir().parent_path() / "nowhere.json", config); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directories(config); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(product_dir());
        fs::create_directories(product_dir());
        // The target is a valid configuration on purpose. A load that followed the link would
        // succeed, so the failure expected below shows that it was not followed.
        ASSERT_TRUE(write_file(outside, config_document("")));
        c.plant();
        auto loaded = load_app_config(folders());
        ASSERT_FALSE(loaded.has_value());
        ASSERT_TRUE(save_app_config(folders(), AppConfig::defaults()).has_value());
        EXPECT_FALSE(fs::is_symlink(config));
        // `symlink_status` looks at the entry itself. Plain `is_regular_file` on the path would
        // also accept a link to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config)));
        EXPECT_EQ(read_file(outside), config_document(""));
        // A save that wrote through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(product_dir().parent_path() / "nowhere.json"));
    }
}

// A value in the wrong place may be a secret, and may be huge: the log line about it leaves it out, whatever it
// holds, and stays short; the file itself is kept whole.
TEST_F(ConfigFile, QuotedValuesOfAnUnreadableFileStayOutOfTheLog) {
    struct Case {
        const char* name;
        std::string value_json;   // placed as `tool_permissions.file_edits`
        std::string logged;       // what the log says in its place
    };
    const std::string long_text(100'000, 'x');
    // The escaped string is 50,000 backslashes, which JSON reads as 25,000, then an escaped quote
    // and the closing one. The last value imitates the message around it, with back-quotes and ",
    // expected" inside: cutting at the first closing back-quote would leave SECRET-1 in the log.
    const Case cases[] = {
        {"a 100 kB string", "\"" + long_text + "\"", "unknown variant <value>, expected one of"},
        {"a 100 kB string of escapes", "\"" + std::string(50'000, '\\') + "\\\"\"", "unknown variant <value>, expected"},
        {"a variant holding back-quotes", R"("a`, expected SECRET-1 `b")", "unknown variant <value>, expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(product_dir());
        const std::string document =
            config_document(R"("tool_permissions":{"file_edits":)" + c.value_json + "}");
        write_config(document);
        // The log grows over the cases, so its length is noted first and just the part added by
        // this load is examined.
        const std::size_t log_before = session_log().size();
        auto loaded = load_app_config(folders());
        ASSERT_FALSE(loaded.has_value());
        auto files = product_files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(read_file(product_dir() / files[0]), document);

        const std::string logged = session_log().substr(log_before);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged.substr(0, 300);
        // Four letters in a row are enough to give away a shortened piece of the long value, not
        // just the whole of it.
        EXPECT_EQ(logged.find("xxxx"), std::string::npos);
        EXPECT_EQ(logged.find("SECRET"), std::string::npos);
        EXPECT_LT(logged.size(), 2000u);
    }
    // A string where a number belongs is left out the same way.
    fs::remove_all(product_dir());
    // Here the error is a wrong type and not an unknown variant. That message has another form, so
    // the removal of the value has to cope with both.
    write_config(config_document(R"("max_file_size_mb":")" + long_text + "\""));
    const std::size_t log_before = session_log().size();
    ASSERT_FALSE(load_app_config(folders()).has_value());
    const std::string logged = session_log().substr(log_before);
    EXPECT_NE(logged.find("invalid type: string <value>, expected u32"), std::string::npos) << logged.substr(0, 300);
    EXPECT_LT(logged.size(), 2000u);
}

TEST_F(ConfigFile, HostileDocumentsFailOrLoadWithoutHarm) {
    // A value nested 200000 deep under an unknown key is skipped like any unknown value.
    write_config(config_document(R"("x":)" + std::string(200000, '[') + std::string(200000, ']')));
    auto nested = load_app_config(folders());
    ASSERT_TRUE(nested.has_value()) << nested.error().message();

    // A file far larger than any configuration is refused before it is read, and kept aside.
    fs::remove(config_path());
    {
        std::ofstream huge(config_path());
    }
    // 65 MiB, or 68,157,440 bytes. The size is set without writing data, so the test stays quick.
    fs::resize_file(config_path(), 65ull << 20);   // sparse: costs no disk
    auto too_large = load_app_config(folders());
    ASSERT_FALSE(too_large.has_value());
    // The error is one of reading, not of parsing, and the file is moved away from its name like
    // other unreadable ones.
    EXPECT_TRUE(too_large.error().is(ConfigErrorCode::ReadFailed));
    EXPECT_FALSE(fs::exists(config_path()));
}

// Only a missing file gets the defaults: when the file's presence cannot even be checked, the load fails and
// writes nothing over it.
TEST_F(ConfigFile, AFileThatCannotBeCheckedIsNotReplaced) {
    config_fakes::Reset reset;
    const std::string document = config_document(R"("developer_mode":true)");
    write_config(document);
    // None of these is ENOENT, the one answer that means the file is missing. Taking any of them
    // for it would write the defaults over a configuration that still exists.
    for (int error : {EACCES, EIO, ELOOP}) {
        SCOPED_TRACE(error);
        config_fakes::fail_lstat(config_path(), error);
        auto loaded = load_app_config(folders());
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(loaded.error().is(ConfigErrorCode::CheckFailed));
        // The system's own error text is passed on, so the message tells the causes apart while
        // the code is the same for all three.
        EXPECT_EQ(loaded.error().message(), core::os_error(error).message());
        EXPECT_EQ(stored_text(), document);
        // Not moved aside either: nothing is known to be wrong with the content, so both name and
        // text stay.
        EXPECT_EQ(product_files(), std::vector<std::string>{"config.json"});
    }
    config_fakes::clear();
    auto loaded = load_app_config(folders());
    ASSERT_TRUE(loaded.has_value());
    // Developer mode is off by default, so true can only come from the file that was kept.
    EXPECT_TRUE(loaded->developer_mode);
}

TEST_F(ConfigFile, MissingDataFolderFailsBothWays) {
    // An empty environment gives no data folder. Load and save both need one and must report its
    // absence with the same message, instead of falling back to another place.
    Folders no_root(Folders::Environment{});
    auto loaded = load_app_config(no_root);
    ASSERT_FALSE(loaded.has_value());
    auto saved = save_app_config(no_root, AppConfig::defaults());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), loaded.error().message());
}

TEST_F(ConfigFile, SaveCreatesTheFolderAndFailsCleanlyWhenItCannot) {
    ASSERT_TRUE(save_app_config(folders(), AppConfig::defaults()).has_value());
    EXPECT_TRUE(fs::exists(config_path()));

    // A file where the product folder should be: the save fails and reports it.
    TempDir other;
    // `lumora` under the data root is where the product folder belongs. A plain file of that name
    // cannot be turned into a folder, so the save fails before it has anywhere to write.
    ASSERT_TRUE(write_file(other / "lumora", "not a folder"));
    auto saved = save_app_config(Folders(Folders::Environment{.appdata = other.path().string()}), AppConfig::defaults());
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().is(ConfigErrorCode::WriteFailed));
}

// Eight threads save five times each, 40 saves of one file. Which record comes last is open; what
// must hold is that the file is whole and comes from a single writer.
TEST_F(ConfigFile, ConcurrentSavesLeaveOneWholeFile) {
    constexpr int writers = 8;
    {
        // The threads are joined at the end of this block, so the file is read after the last save
        // has finished.
        std::vector<std::jthread> threads;
        for (int i = 0; i < writers; ++i)
            threads.emplace_back([this, i] {
                AppConfig config = AppConfig::defaults();
                config.advanced.pin = "pwhash:not-a-real-hash";   // already hashed: keep the test fast
                // Ties two fields to the writer: number 3 stores 103 and strings of 'd'. The 200
                // strings of 50 letters make the file long enough for mixed or cut writes to show.
                config.max_file_size_mb = static_cast<std::uint32_t>(100 + i);
                config.individual_files.assign(200, std::string(50, static_cast<char>('a' + i)));
                for (int round = 0; round < 5; ++round) EXPECT_TRUE(save_app_config(folders(), config).has_value());
            });
    }
    auto read = testing::read_config(stored_text());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    // Works the letter out from the size read back: 103 gives 'a' + 3, 'd'. If the size came from
    // one writer and the strings from another, the comparison would fail.
    const char letter = static_cast<char>('a' + (read->max_file_size_mb - 100));
    EXPECT_EQ(read->individual_files, std::vector<std::string>(200, std::string(50, letter)));
    EXPECT_EQ(product_files(), std::vector<std::string>{"config.json"});   // no temporary file left
}

}  // namespace
}  // namespace lumora::config
