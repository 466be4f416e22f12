// Program entry. The command dispatcher is not built yet: the program runs the start-up steps that exist, in their
// order (folders, session log, configuration, database with its schema and the files view), then opens the window
// and lives in the tray until "Salir". A failed database start-up is the one fatal step.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/app_config.h"
#include "config/app_config_file.h"
#include "config/config_error.h"
#include "host/desktop/desktop_app.h"
#include "host/embedded_assets.h"
#include "log/folders.h"
#include "log/logger.h"
#include "store/init_database.h"
#include "store/view_manager.h"

namespace {

constexpr const char* kModule = "startup";

int stop_with(const core::Error& error) {
    lumora::log::error(kModule, error.chain());
    std::fprintf(stderr, "lumora: %s\n", error.chain().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const lumora::Folders folders = lumora::Folders::from_environment();
    lumora::log::init_logger(folders);
    lumora::log::info(kModule, "Lumora starting");

    // A configuration that cannot be read is moved aside; the run uses the defaults. When the file cannot even be
    // checked, it is still in place and may hold the user's settings: stop rather than run on defaults.
    auto loaded = lumora::config::load_app_config(folders);
    if (!loaded && loaded.error().is(lumora::config::ConfigErrorCode::CheckFailed))
        return stop_with(core::Error("Config file cannot be checked").with_cause(loaded.error()));
    const lumora::config::AppConfig config = loaded ? *loaded : lumora::config::AppConfig::defaults();
    (void)config;

    auto data_dir = folders.app_data_dir();
    if (!data_dir) return stop_with(data_dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);

    lumora::store::DbPoolOptions options;
    options.database_file = *data_dir / "lumora.db";
    auto pool = lumora::store::init_database(options);
    if (!pool) return stop_with(pool.error());

    lumora::store::ViewManager view(*pool);
    if (auto created = view.create_default_view(); !created) return stop_with(created.error());

    lumora::log::info(kModule, "Start-up steps finished; opening the window");
    lumora::host::DesktopAppOptions desktop;
    desktop.assets = &lumora::host::embedded_assets();
    desktop.product_dir = *data_dir;
    return lumora::host::run_desktop(argc, argv, std::move(desktop));
}
