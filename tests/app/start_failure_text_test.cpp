// What the dialog of a failed start says, by the step that failed: the path at fault and what to do, in Spanish.
#include "startup/start_failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/fs/os_error.h"
#include "startup/core_services.h"
#include "support/temp_dir.h"

namespace {

using lumora::app::CoreStartError;

TEST(StartFailureText, EachFailedStepSaysWhatIsAtFaultAndWhatToDo) {
    testing_support::TempDir dir("start-failure-text");
    const auto data = dir.path() / "lumora";
    std::filesystem::create_directories(data);
    struct Case {
        const char* label;
        core::Error error;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"the configuration cannot be checked",
         core::Error(CoreStartError::Config, "Config file cannot be checked: Permission denied")
             .with_cause(core::os_error(EACCES)),
         {"No se pudo leer la configuración «" + (data / "config.json").string() + "»", "no se ha cambiado nada"}},
        {"the data folder cannot be entered",
         core::Error(CoreStartError::DataFolder, "Failed to create data dir: Permission denied")
             .with_cause(core::os_error(EACCES)),
         {"No se pudo usar la carpeta de datos «" + data.string() + "»: no hay permiso para usarlo"}},
        {"a damaged database",
         core::Error(CoreStartError::Database, "Failed to create database: file is not a database")
             .with_cause(core::Error("Failed to create database: file is not a database")),
         {"«" + (data / "lumora.db").string() + "»", "está dañada", "nunca la borra"}},
        {"something planted at the database",
         core::Error(CoreStartError::Database, "x").with_cause(core::Error("No se pudo abrir la base de datos «x»")),
         {"No se pudo abrir la base de datos «x»"}},
        {"a step of its own", core::Error("Panic occurred during initialization"),
         {"Lumora no pudo preparar sus datos", (data / "logs").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = lumora::app::start_failure_text(c.error, data);
        for (const std::string& words : c.says) EXPECT_NE(text.find(words), std::string::npos) << text;
        EXPECT_EQ(text.find("Failed"), std::string::npos) << text;
    }
}

}  // namespace
