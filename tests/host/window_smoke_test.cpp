// The real window under a virtual X display, with the program's back end installed: the page is served from the
// embedded assets, asks to be shown, answers one invoke and one command of the program's table, receives one
// event; the screen is not blank; a right-click shows no engine menu; close hides, a second launch brings the
// window back, the tray's "Nuevo Chat" shows it and reaches the page, an exit without QUITTING is refused, and
// the tray's "Salir" ends the loop with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "child_process.h"
#include "config/app_config_file.h"
#include "log/folders.h"
#include "log/logger.h"
#include "smoke/window_smoke.h"
#include "support/temp_dir.h"

namespace {

// A 4 × 4 orange PNG.
const std::string kPixelPng = [] {
    const unsigned char bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29, 0x00, 0x00, 0x00,
        0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x78, 0x11, 0xab, 0x05, 0x47, 0x0c, 0xc4, 0x71, 0x00, 0x60,
        0x92, 0x16, 0xf1, 0x5c, 0x34, 0x60, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
        0x82};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

TEST(DesktopWindow, ShowsThePageAndRoundTripsUnderXvfb) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/Xvfb")) << "Xvfb is missing: run scripts/bootstrap";
    const host_tests::XvfbDisplay display("1400x900x24");
    ASSERT_TRUE(display.ready()) << "Xvfb did not start";
    ::unsetenv("XDG_RUNTIME_DIR");  // the runtime files go to the test's own product folder

    const std::filesystem::path product = std::filesystem::path(std::getenv("APPDATA")) / "lumora";
    // The back end starts on this folder; its configuration names no organisation back end to report to.
    auto config = lumora::config::AppConfig::defaults();
    config.backend_url = "";
    ASSERT_TRUE(lumora::config::save_app_config(lumora::Folders::from_environment(), config));
    const std::filesystem::path log_path = lumora::log::lock_logger()->path();
    auto page_done = [&] {
        const std::string log = testing_support::read_file(log_path);
        return log.find("invoke round trip answered version 1.1.0") != std::string::npos &&
               log.find("product command get_config answered") != std::string::npos &&
               log.find("event host-test-ping received") != std::string::npos;
    };
    const std::filesystem::path shot = std::filesystem::current_path() / "host_window_smoke.png";
    auto new_chat_seen = [&] {
        return testing_support::read_file(log_path).find("event tray-new-chat received") != std::string::npos;
    };
    // One picture inside the product folder (in the window's file scope) and one outside it.
    testing_support::TempDir outside("lumora-outside");
    ASSERT_TRUE(testing_support::write_file(product / "generated_images" / "pixel.png", kPixelPng));
    ASSERT_TRUE(testing_support::write_file(outside / "pixel.png", kPixelPng));
    auto images_done = [&] {
        const std::string log = testing_support::read_file(log_path);
        return log.find("image inside ") != std::string::npos && log.find("image outside ") != std::string::npos;
    };
    auto report = host_tests::run_window_smoke(
        product, shot, page_done, [&] { return new_chat_seen() && images_done(); },
        {{"inside", product / "generated_images" / "pixel.png"}, {"outside", outside / "pixel.png"}},
        std::chrono::seconds(60));

    EXPECT_EQ(report.failure, "");
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_TRUE(report.shown);
    EXPECT_TRUE(report.page_done) << testing_support::read_file(log_path);
    // The page's call reached the program's command table: the configuration of this run, its defaults.
    EXPECT_NE(testing_support::read_file(log_path).find("product command get_config answered folders [] auto indexing "),
              std::string::npos);
    EXPECT_EQ(report.width, 1200);
    EXPECT_EQ(report.height, 700);
    EXPECT_FALSE(report.decorated);
    // The script engine's top tier is left out of the page's process (it starts with the window).
    EXPECT_EQ(report.web_process_ftl, "false");
    EXPECT_EQ(report.icon_sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
    EXPECT_GT(report.distinct_colours, 4u) << "blank screenshot " << shot;
    EXPECT_TRUE(report.page_background_seen) << "the page is not on screen: " << shot;
    // A right-click shows none of the engine's own entries: nothing on the page's text, and on the text field
    // only editing entries, in Spanish.
    ASSERT_EQ(report.context_menus.size(), 1u) << testing::PrintToString(report.context_menus);
    EXPECT_FALSE(report.context_menus[0].empty());
    const std::set<std::string> spanish = {"Cortar", "Copiar", "Pegar", "Eliminar", "Seleccionar todo"};
    for (const std::string& label : report.context_menus[0]) EXPECT_TRUE(spanish.contains(label)) << label;
    EXPECT_TRUE(report.hidden_after_close);
    EXPECT_TRUE(report.forward_after_second_launch);
    EXPECT_TRUE(report.forward_after_tray_new_chat);
    const std::string log = testing_support::read_file(log_path);
    EXPECT_NE(log.find("image inside loaded 4x4"), std::string::npos) << log;
    EXPECT_NE(log.find("image outside refused"), std::string::npos) << log;
    EXPECT_TRUE(new_chat_seen()) << "the page did not receive tray-new-chat";
    EXPECT_TRUE(report.exit_refused_without_quitting);
    // The page's data folder persists under the product folder (its local storage survives restarts).
    EXPECT_TRUE(std::filesystem::exists(product / "webview"));
}

}  // namespace
