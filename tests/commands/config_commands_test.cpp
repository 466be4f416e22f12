// The configuration commands through the host: masked secrets, the carried-over advanced section and its PIN
// command, folder changes, integrations.
#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "commands_fixture.h"
#include "config/front_end_config.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;

// Records what a configuration change set off.
class RecordingFolderChanges final : public lumora::commands::FolderChangeHandler {
public:
    // The handler keeps each call as a pair, removed folders first and remaining ones second, so a
    // test can check both lists and their order.
    void clean_up_removed_folders(const std::vector<std::string>& removed,
                                  const std::vector<std::string>& remaining) override {
        std::lock_guard lock(mutex);
        cleanups.push_back({removed, remaining});
    }
    void start_auto_indexing() override {
        std::lock_guard lock(mutex);
        ++indexing_runs;
    }
    void set_pipeline_embedding_timeout(std::uint64_t ms) override {
        std::lock_guard lock(mutex);
        timeouts.push_back(ms);
    }
    // Guards the records below, because the configuration commands run as pool tasks and may call
    // the handler from another thread. The tests read the records without it, once the command has
    // answered and the calls are over.
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cleanups;
    int indexing_runs = 0;
    std::vector<std::uint64_t> timeouts;
};

// Builds a folder as the configuration holds it. Path and status are what the folder test varies;
// the name is the same "f" as in to_json_folder, so a folder present on both sides does not differ
// by name.
lumora::config::FolderConfig folder(std::string path, lumora::config::IndexStatus status) {
    lumora::config::FolderConfig f;
    f.path = std::move(path);
    f.name = "f";
    f.index_status = status;
    return f;
}

// Builds the same kind of folder as the page sends it: the status is text instead of an enum
// value, and fields without a value are present as null.
core::Json to_json_folder(const std::string& path, const std::string& status) {
    return {{"path", path}, {"name", "f"}, {"is_onedrive", false}, {"index_status", status}, {"last_indexed", nullptr},
            {"file_count", nullptr}, {"filters", core::Json::object()}};
}

// Starts each test with one custom model that has a key, the PIN "1234", and handlers that record
// instead of acting. Tests may change config directly to set up what is in force, and use
// stored_config() to see what reached the disk.
class ConfigCommandsTest : public CommandsFixture {
protected:
    ConfigCommandsTest() {
        context.folder_changes = &changes;
        context.features = &features;
        lumora::config::AIModelEntry entry;
        entry.id = "m1";
        entry.name = "Mine";
        entry.model_id = "gpt";
        entry.provider_config.value = lumora::config::ProviderConfig::OpenAI{"http://127.0.0.1:1/v1", secret_key};
        config.ai_models.custom_models.push_back(entry);
        config.advanced.pin = "1234";
        // Saving and then reading back makes the configuration in memory match the one on disk, so
        // a later difference comes from the command under test. The check is EXPECT because ASSERT
        // returns from the function, which a constructor does not allow.
        EXPECT_TRUE(lumora::config::save_app_config(folders, config));
        config = stored_config();
    }
    // The same constant is stored and searched for, so a test can prove that the clear text is
    // absent from an answer or from the file.
    static constexpr const char* secret_key = "sk-live-0123456789abcdef";
    RecordingFolderChanges changes;
    lumora::tools::FeatureSwitches features{lumora::tools::EnabledFeatures{}};
};

TEST_F(ConfigCommandsTest, TheConfigurationReachesThePageWithSecretsMaskedAndThePinEmpty) {
    core::Json shown = value("get_config");
    EXPECT_EQ(shown["advanced"]["pin"], "");
    const std::string key = shown["ai_models"]["custom_models"][0]["provider_config"]["api_key"];
    EXPECT_EQ(key, lumora::config::mask_secret(secret_key));
    // The whole answer is searched as text, so the key would also be found if it turned up in some
    // other field.
    EXPECT_EQ(shown.dump().find(secret_key), std::string::npos);
    EXPECT_EQ(shown["rag"]["embeddings_ready"], false);
}

// The page sends back the mask it was shown, and update_config has to put the stored key in its
// place. The advanced section is taken from the configuration in force, whatever the payload says,
// because it has its own command behind the PIN.
TEST_F(ConfigCommandsTest, ARoundTripKeepsStoredSecretsAndTheAdvancedSectionWhateverThePageSends) {
    core::Json shown = value("get_config");
    shown["developer_mode"] = true;
    shown["advanced"]["pin"] = "9999";
    shown["advanced"]["system_prompt"] = "otra cosa";
    EXPECT_TRUE(value("update_config", {{"config", shown}}).is_null());
    auto stored = stored_config();
    EXPECT_TRUE(stored.developer_mode);
    EXPECT_EQ(*stored.ai_models.custom_models[0].provider_config.api_key(), secret_key);
    EXPECT_NE(stored.advanced.system_prompt, "otra cosa");
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "1234"}}), true);
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "9999"}}), false);
    // stored_config() showed the disk; this checks that the running configuration took the change
    // as well.
    EXPECT_EQ(config.developer_mode, true);
    // config.json never holds the key in clear.
    EXPECT_EQ(testing_support::read_file(*folders.app_config_path()).find(secret_key), std::string::npos);
}

TEST_F(ConfigCommandsTest, ANewKeyFromThePageReplacesTheStoredOne) {
    core::Json shown = value("get_config");
    // Provider and address stay as they were, so the key is the one difference. A value other than
    // the mask counts as a new key and is stored.
    shown["ai_models"]["custom_models"][0]["provider_config"]["api_key"] = "sk-new";
    value("update_config", {{"config", shown}});
    EXPECT_EQ(*stored_config().ai_models.custom_models[0].provider_config.api_key(), "sk-new");
}

TEST_F(ConfigCommandsTest, AMaskedKeyStaysOnlyWithItsProviderAndAddress) {
    const std::string refused =
        "Escribe de nuevo la clave API del modelo \"Mine\": su proveedor o su dirección cambiaron y la clave "
        "guardada no se envía a otro servidor.";
    struct Case {
        const char* type;
        const char* base_url;
    };
    // Each case changes one half of the pair that a masked key is tied to. The first moves the
    // port from 1 to 2, the second keeps the address and changes the provider type; either is
    // enough for a refusal.
    for (const Case& c : {Case{"open_a_i", "http://127.0.0.1:2/v1"}, Case{"custom", "http://127.0.0.1:1/v1"}}) {
        SCOPED_TRACE(c.base_url);
        // Reading again in each round gives a fresh payload, so the second case does not carry the
        // first one's address.
        core::Json shown = value("get_config");
        shown["ai_models"]["custom_models"][0]["provider_config"]["type"] = c.type;
        shown["ai_models"]["custom_models"][0]["provider_config"]["base_url"] = c.base_url;
        EXPECT_EQ(error("update_config", {{"config", shown}}), refused);
        // A refusal must leave the stored entry alone, so the address still has port 1.
        EXPECT_EQ(stored_config().ai_models.custom_models[0].provider_config.base_url(), "http://127.0.0.1:1/v1");
    }
    // A trailing "/" is the same address once normalised: the key stays and no "//chat/completions" is stored.
    core::Json shown = value("get_config");
    shown["ai_models"]["custom_models"][0]["provider_config"]["base_url"] = "http://127.0.0.1:1/v1/";
    value("update_config", {{"config", shown}});
    const auto entry = stored_config().ai_models.custom_models[0];
    EXPECT_EQ(entry.provider_config.base_url(), "http://127.0.0.1:1/v1");
    EXPECT_EQ(*entry.provider_config.api_key(), secret_key);
}

TEST_F(ConfigCommandsTest, ARemoteRefreshBetweenThePagesReadAndWriteIsKept) {
    // Derives the id from the model name, so "old" becomes "system-old". The selections below must
    // use that same form to point at an entry.
    auto system_entry = [](const std::string& model) {
        lumora::config::AIModelEntry entry;
        entry.id = "system-" + model;
        entry.name = model;
        entry.model_id = model;
        entry.is_system = true;
        return entry;
    };
    // These values are set in memory without a save, which is enough because get_config answers
    // from the configuration in force.
    config.ai_models.system_models = {system_entry("old")};
    config.ai_models.active_selection = {"system-old", true};
    // From here on this copy is out of date: it still lists "system-old" and selects it when it is
    // sent back below.
    core::Json shown = value("get_config");
    // The refresh publishes another list and moves the selection off the withdrawn model meanwhile.
    config.ai_models.system_models = {system_entry("new")};
    config.ai_models.active_selection = {"system-new", true};
    shown["developer_mode"] = true;
    // The page's own edits travel in the same stale payload. They have to be kept while its old
    // system list and selection are not.
    shown["ai_models"]["custom_models"][0]["name"] = "Renombrado";
    value("update_config", {{"config", shown}});
    const auto stored = stored_config();
    // ASSERT stops the test here if the list has another size, because the next line reads its
    // first element.
    ASSERT_EQ(stored.ai_models.system_models.size(), 1u);
    EXPECT_EQ(stored.ai_models.system_models[0].id, "system-new");
    EXPECT_EQ(stored.ai_models.active_selection.model_entry_id, "system-new");
    EXPECT_EQ(stored.ai_models.custom_models[0].name, "Renombrado");
    EXPECT_TRUE(stored.developer_mode);
    // A choice the page makes among what is published still counts.
    shown = value("get_config");
    // This selection names "m1", an entry that exists in the current configuration, so it is
    // accepted as a real choice, unlike the stale "system-old" above.
    shown["ai_models"]["active_selection"] = {{"model_entry_id", "m1"}, {"is_system", false}};
    value("update_config", {{"config", shown}});
    EXPECT_EQ(stored_config().ai_models.active_selection.model_entry_id, "m1");
}

TEST_F(ConfigCommandsTest, FolderChangesStartCleanUpAndIndexing) {
    using lumora::config::IndexStatus;
    // The state before the change. The update is compared with this list in memory, so "/b" counts
    // as removed once the page leaves it out.
    config.folders = {folder("/a", IndexStatus::Completed), folder("/b", IndexStatus::Completed)};
    config.individual_files = {"/x.txt"};
    core::Json shown = value("get_config");
    // "/a" stays, "/b" is gone, and three paths are new. "/A" differs from "/a" in case alone and
    // is kept as a folder of its own.
    shown["folders"] = core::Json::array({to_json_folder("/a", "Completed"), to_json_folder("/c", "Pending"),
                                          to_json_folder("/d", "Completed"), to_json_folder("/A", "Pending")});
    shown["integrations"]["onenote_enabled"] = true;
    shown["rag"]["embedding_timeout_secs"] = 7;
    value("update_config", {{"config", shown}});
    ASSERT_EQ(changes.cleanups.size(), 1u);
    EXPECT_EQ(changes.cleanups[0].first, std::vector<std::string>{"/b"});
    // The remaining list holds the folders in the page's order, followed by the individual files,
    // so clean-up also learns that "/x.txt" is still wanted.
    EXPECT_EQ(changes.cleanups[0].second, (std::vector<std::string>{"/a", "/c", "/d", "/A", "/x.txt"}));
    // One update starts one indexing run, however many folders it adds.
    EXPECT_EQ(changes.indexing_runs, 1);
    // The page gives seconds and the pipeline takes milliseconds, so 7 arrives as 7000.
    EXPECT_EQ(changes.timeouts, std::vector<std::uint64_t>{7000});
    EXPECT_TRUE(features.value.onenote);

    // The same configuration again: no clean-up, no indexing, the switches and time-out set again.
    value("update_config", {{"config", value("get_config")}});
    EXPECT_EQ(changes.cleanups.size(), 1u);
    EXPECT_EQ(changes.indexing_runs, 1);
    EXPECT_EQ(changes.timeouts.size(), 2u);
}

TEST_F(ConfigCommandsTest, AConfigurationThatDoesNotReadIsRefusedBeforeAnythingChanges) {
    core::Json shown = value("get_config");
    // Removing a required field makes the payload unreadable as a configuration, so the command
    // fails while it is still reading its arguments.
    shown.erase("folders");
    EXPECT_EQ(error("update_config", {{"config", shown}}),
              "invalid args `config` for command `update_config`: missing field `folders`");
    // An accepted update sets the time-out even when nothing else changed, so an empty record
    // shows that the update did not get that far.
    EXPECT_EQ(changes.timeouts.size(), 0u);
}

TEST_F(ConfigCommandsTest, AFailedSaveLeavesTheConfigurationInForce) {
    const fs::path file = *folders.app_config_path();
    fs::remove(file);
    // The file has to be removed first, since a directory cannot be created over it. The inner
    // folder keeps config.json from being empty, so it cannot be deleted like an empty directory
    // either.
    fs::create_directories(file / "blocker");  // config.json is now a folder: every save fails
    core::Json shown = value("get_config");
    shown["developer_mode"] = true;
    EXPECT_FALSE(call("update_config", {{"config", shown}}).ok);
    // The new configuration takes effect after a successful save. With the save failed, memory
    // keeps the old value and still agrees with what the user was told.
    EXPECT_FALSE(config.developer_mode);
    EXPECT_TRUE(changes.timeouts.empty());
}

TEST_F(ConfigCommandsTest, TheAdvancedSectionIsGuardedByItsPin) {
    // The wrong PINs in this test come at most three in a row, below the number of free failures,
    // so no wait starts. Adding more of them in one run would turn the later answers into the
    // waiting message.
    EXPECT_EQ(error("get_advanced_settings", {{"pin", "1235"}}), "PIN incorrecto");
    // PINs are compared as exact text: a leading zero is not dropped as it would be in a number,
    // and the trailing space below is not trimmed.
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "01234"}}), false);
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "1234 "}}), false);
    core::Json advanced = value("get_advanced_settings", {{"pin", "1234"}});
    EXPECT_EQ(advanced["pin"], std::string(lumora::config::pin_mask));  // never the PIN itself

    // The section still carries the mask as its PIN, so the next two calls differ in the PIN given
    // for access and not in the section itself.
    advanced["system_prompt"] = "nuevo";
    EXPECT_EQ(error("update_advanced_settings", {{"pin", "0000"}, {"advanced", advanced}}), "PIN incorrecto");
    // The mask sent back keeps the PIN.
    EXPECT_TRUE(value("update_advanced_settings", {{"pin", "1234"}, {"advanced", advanced}}).is_null());
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "1234"}}), true);
    EXPECT_EQ(stored_config().advanced.system_prompt, "nuevo");

    // A value other than the mask becomes the new PIN, and the old one stops matching at once.
    advanced["pin"] = "";
    value("update_advanced_settings", {{"pin", "1234"}, {"advanced", advanced}});
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "1234"}}), false);
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", ""}}), true);
}

TEST_F(ConfigCommandsTest, WrongPinsInARowMakeLaterAttemptsWait) {
    // Time moves here when the test advances it, so the waits can be checked to the second without
    // sleeping.
    testing_support::FakeClock clock;
    // The three PIN commands share this one counter through the context. That is why failures made
    // through verify_advanced_pin also hold back the other two.
    context.pin_attempts = std::make_shared<lumora::settings::PinAttempts>(clock);
    for (int i = 0; i < lumora::settings::PinAttempts::free_failures; ++i)
        EXPECT_EQ(value("verify_advanced_pin", {{"pin", "0000"}}), false) << i;
    // Even the right PIN is not compared while the wait runs, through any of the three commands.
    const std::string waiting = "Demasiados intentos fallidos. Espera 30 segundos antes de volver a intentarlo.";
    EXPECT_EQ(error("verify_advanced_pin", {{"pin", "1234"}}), waiting);
    EXPECT_EQ(error("get_advanced_settings", {{"pin", "1234"}}), waiting);
    // Built straight from the configuration, because get_advanced_settings is itself refused while
    // the wait runs.
    core::Json advanced = core::json::record_to_json(lumora::config::advanced_to_front_end(config.advanced));
    EXPECT_EQ(error("update_advanced_settings", {{"pin", "1234"}, {"advanced", advanced}}), waiting);
    // 29 of the 30 seconds have passed, so the message must now give 1 second.
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(error("verify_advanced_pin", {{"pin", "1234"}}),
              "Demasiados intentos fallidos. Espera 1 segundos antes de volver a intentarlo.");
    // The wait ends 30 seconds after the last compared PIN. The refused calls in between neither
    // restarted nor lengthened it, and they do not count as failures for the next wait.
    clock.advance(std::chrono::seconds(1));
    // Another wrong PIN doubles the wait; the right one, once allowed, clears the count.
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "0000"}}), false);
    EXPECT_EQ(error("verify_advanced_pin", {{"pin", "1234"}}),
              "Demasiados intentos fallidos. Espera 60 segundos antes de volver a intentarlo.");
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "1234"}}), true);
    // This shows that the count was cleared: a wrong PIN is compared again and starts no wait. Had
    // the old count remained, the next line would be refused.
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "0000"}}), false);
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "1234"}}), true);
}

// Attempts that run at the same time are counted as they start: no more PINs are compared than the free ones.
TEST_F(ConfigCommandsTest, WrongPinsAtTheSameTimeAreComparedOnlyTheFreeNumberOfTimes) {
    testing_support::FakeClock clock;
    lumora::settings::PinAttempts attempts(clock);
    // A false result means the attempt may go ahead. None of these attempts is finished yet, so
    // they are counted from their start.
    for (int i = 0; i < lumora::settings::PinAttempts::free_failures; ++i) EXPECT_FALSE(attempts.start_attempt()) << i;
    EXPECT_TRUE(attempts.start_attempt());  // five still comparing: a sixth waits
    // A right PIN clears the count, including the attempts still open, so the next start is
    // allowed.
    attempts.finish_attempt(true);          // one of them was right
    EXPECT_FALSE(attempts.start_attempt());

    // A new counter, so the attempts started above do not use up the free ones for the threads.
    context.pin_attempts = std::make_shared<lumora::settings::PinAttempts>(clock);
    constexpr int callers = 20;
    std::atomic<int> compared = 0;
    std::atomic<int> refused = 0;
    // Holds the threads until all 20 have arrived, so that their calls overlap as much as
    // possible.
    std::latch start(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            auto answer = call("verify_advanced_pin", {{"pin", "0000"}});
            // A wrong PIN that was compared is still a successful answer with the value false. An
            // error here means the call was told to wait.
            if (answer.ok) ++compared;
            else ++refused;
        });
    }
    // Joining comes before the counts are read, so they are final, and before the locals that the
    // threads use go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(compared.load(), lumora::settings::PinAttempts::free_failures);
    // With five free attempts, 15 of the 20 callers are refused. The fake clock stands still, so
    // no wait can end halfway and change the numbers.
    EXPECT_EQ(refused.load(), callers - lumora::settings::PinAttempts::free_failures);
}

TEST_F(ConfigCommandsTest, AFailedAdvancedSaveKeepsTheOldPinInForce) {
    const fs::path file = *folders.app_config_path();
    fs::remove(file);
    fs::create_directories(file / "blocker");
    // Reading the section still works although config.json is now a folder, because it comes from
    // memory.
    core::Json advanced = value("get_advanced_settings", {{"pin", "1234"}});
    advanced["pin"] = "5678";
    EXPECT_FALSE(call("update_advanced_settings", {{"pin", "1234"}, {"advanced", advanced}}).ok);
    // The PIN in memory must not move ahead of the disk: if "5678" were already in force, a
    // restart would bring the old PIN back unannounced.
    EXPECT_EQ(value("verify_advanced_pin", {{"pin", "1234"}}), true);
}

TEST_F(ConfigCommandsTest, IntegrationsComeBackAsStored) {
    config.integrations.teams_last_sync = 1'700'000'123;
    const core::Json integrations = value("get_integrations_config");
    EXPECT_EQ(integrations.at("teams_last_sync"), 1'700'000'123);
    // A source that never synchronised is there, as null, in its place after the six switches.
    std::vector<std::string> keys;
    // Collects the keys in the order of the answer, so the comparison below checks their order as
    // well as their presence.
    for (auto it = integrations.begin(); it != integrations.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "onedrive_enabled",   "sharepoint_enabled",   "teams_enabled",   "outlook_enabled",
        "onenote_enabled",    "calendar_enabled",     "onedrive_last_sync", "sharepoint_last_sync",
        "teams_last_sync",    "outlook_last_sync",    "onenote_last_sync",  "calendar_last_sync",
        "calendar_sync",      "teams_sync",           "email_sync",         "onenote_sync",
        "onedrive_sync"};
    EXPECT_EQ(keys, expected);
    // teams_last_sync is left out of this list because it was given a value above.
    for (const char* never : {"onedrive_last_sync", "sharepoint_last_sync", "outlook_last_sync",
                              "onenote_last_sync", "calendar_last_sync"})
        EXPECT_TRUE(integrations.at(never).is_null()) << never;
}

}  // namespace
}  // namespace commands_test
