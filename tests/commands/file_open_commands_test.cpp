// Opening, revealing and the path utilities, as the page calls them: the desktop opener is a recorder, so the tests
// see exactly what would have been launched.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/file_commands_support.h"
#include "files/desktop_opener.h"
#include "file_commands_fixture.h"

namespace commands_test {
namespace {

using FileOpenCommandsTest = FileCommandsFixture;

TEST_F(FileOpenCommandsTest, FilesOpenThroughTheDesktopButProgramsAndLaunchersNever) {
    const auto document = write_file("informe & notas (1).pdf", "%PDF");
    const auto script = write_file("instalar.sh", "#!/bin/sh\n");
    ::chmod(script.c_str(), 0755);
    const auto binary = write_file("programa", std::string("\x7f" "ELF\x02\x01", 6));
    ::chmod(binary.c_str(), 0700);
    // A document on a drive that marks every file executable still opens.
    const auto marked = write_file("acta.pdf", "%PDF-1.4");
    ::chmod(marked.c_str(), 0777);
    const auto launcher = write_file("app.DESKTOP", "[Desktop Entry]\n");
    std::filesystem::create_symlink(launcher, files_dir / "inocente.txt");

    EXPECT_EQ(value("open_file_in_system", {{"path", document.native()}}), nullptr);
    EXPECT_EQ(value("show_native_preview", {{"filePath", document.native()}}), nullptr);
    EXPECT_EQ(opener.calls(), (std::vector<std::string>{"open " + document.native(), "open " + document.native()}));

    EXPECT_EQ(error("open_file_in_system", {{"path", script.native()}}),
              "Failed to open file: no se abren archivos ejecutables");
    EXPECT_EQ(error("open_file_in_system", {{"path", binary.native()}}),
              "Failed to open file: no se abren archivos ejecutables");
    EXPECT_EQ(value("open_file_in_system", {{"path", marked.native()}}), nullptr);
    EXPECT_EQ(opener.calls().back(), "open " + marked.native());
    EXPECT_EQ(error("open_file_in_system", {{"path", launcher.native()}}),
              "Failed to open file: no se abren lanzadores de aplicaciones (.desktop)");
    EXPECT_EQ(error("show_native_preview", {{"filePath", (files_dir / "inocente.txt").native()}}),
              "Failed to open file preview: no se abren lanzadores de aplicaciones (.desktop)");
    // A row kept while its disk is away names a file that is not there.
    EXPECT_EQ(error("open_file_in_system", {{"path", (files_dir / "USB" / "acta.pdf").native()}}),
              "Failed to open file: el archivo no está: se borró, se movió o su disco no está conectado");
    EXPECT_EQ(opener.calls().size(), 3u);

    // A folder opens in the file manager; "~/" is the user's home.
    EXPECT_EQ(value("open_file_in_system", {{"path", "~/"}}), nullptr);
    EXPECT_EQ(opener.calls().back(), "open " + (home.path() / "").native());
}

TEST_F(FileOpenCommandsTest, OnlyWebAddressesReachTheBrowser) {
    for (const char* url : {"https://example.com/a?b=c#d", "HTTP://example.com", "http://user@host:8080/x"}) {
        EXPECT_EQ(value("open_url_in_browser", {{"url", url}}), nullptr) << url;
        EXPECT_EQ(opener.calls().back(), std::string("url ") + url);
    }
    for (const char* url : {"file:///etc/passwd", "/home/user/a.pdf", "-https://x", "javascript:alert(1)",
                            "https:/x", "https://", "https://exa mple.com", "mailto:a@b.c", "https://\x01x"}) {
        const std::string text = error("open_url_in_browser", {{"url", url}});
        EXPECT_TRUE(text.starts_with("Failed to open URL: ")) << url << ": " << text;
    }
    EXPECT_EQ(opener.calls().size(), 3u);
}

// The desktop's own opener, given an address of a scheme no program takes (so nothing is launched): GIO says only
// "Operation not supported"; the user is told there is no program to open it.
TEST(SystemDesktopOpener, AnAddressNoProgramTakesIsSaidInSpanish) {
    auto opened = lumora::files::system_desktop_opener().open_url("lumora-sin-programa://prueba");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "no hay ningún navegador predeterminado configurado en el sistema");
}

TEST_F(FileOpenCommandsTest, RevealShowsTheItemOrOpensItsFolder) {
    const auto file = write_file("foto 1.png", "x");
    EXPECT_EQ(value("reveal_file_in_system", {{"path", file.native()}}), nullptr);
    EXPECT_EQ(opener.calls().back(), "show " + file.native());
    opener.file_manager = false;
    EXPECT_EQ(value("reveal_file_in_system", {{"path", file.native()}}), nullptr);
    EXPECT_EQ(opener.calls().back(), "open " + files_dir.native());
}

TEST_F(FileOpenCommandsTest, HomePathsExpandAndExistenceIsTested) {
    write_file("a.txt", "a");
    std::filesystem::create_directories(home.path() / "Imágenes");
    struct Case {
        std::string path;
        std::string expanded;
        bool exists;
    };
    const std::vector<Case> cases = {
        {"~/Imágenes", (home.path() / "Imágenes").native(), true},
        {"~/no/existe.png", (home.path() / "no/existe.png").native(), false},
        {"~", "~", false},
        {"~user/x", "~user/x", false},
        {"a/~/b", "a/~/b", false},
        {"", "", false},
        {(files_dir / "a.txt").native(), (files_dir / "a.txt").native(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value("expand_path", {{"path", c.path}}), c.expanded) << c.path;
        EXPECT_EQ(value("path_exists", {{"path", c.path}}), c.exists) << c.path;
    }
}

TEST_F(FileOpenCommandsTest, OneDriveAddressesComeFromThePathOrAUniqueName) {
    run("INSERT INTO onedrive_files (remote_id, name, remote_path, web_url, modified_at) VALUES "
        "('1', 'plan.docx', '/Docs/plan.docx', 'https://od/1', 'x'),"
        "('2', 'acta.docx', '/A/acta.docx', 'https://od/2', 'x'),"
        "('3', 'acta.docx', '/B/acta.docx', 'https://od/3', 'x'),"
        "('4', 'sin.docx', '/sin.docx', NULL, 'x')");
    EXPECT_EQ(value("get_onedrive_file_url", {{"remotePath", "/Docs/plan.docx"}}), "https://od/1");
    EXPECT_EQ(value("get_onedrive_file_url", {{"remotePath", "/Otra/plan.docx"}}), "https://od/1");
    // Two files share the name: another file's page would open, so none does.
    EXPECT_EQ(error("get_onedrive_file_url", {{"remotePath", "/C/acta.docx"}}),
              "No web URL found for OneDrive path: /C/acta.docx");
    EXPECT_EQ(error("get_onedrive_file_url", {{"remotePath", "/sin.docx"}}),
              "No web URL found for OneDrive path: /sin.docx");
}

TEST_F(FileOpenCommandsTest, DataFoldersAndTheEmptyConsistencyReport) {
    const auto data = folders.app_data_dir().value();
    EXPECT_EQ(value("get_app_data_path"), data.native());
    EXPECT_EQ(value("get_logs_path"), (data / "logs").native());
    EXPECT_EQ(value("open_path_in_system", {{"path", data.native()}}), nullptr);
    EXPECT_EQ(opener.calls().back(), "open " + data.native());
    EXPECT_EQ(value("check_consistency").dump(), R"({"orphaned_folders":[],"deleted_count":0})");
}

}  // namespace
}  // namespace commands_test

namespace commands_test {
namespace {

// With the program's path policy in force: only the configured folders, paths chosen in a dialog and the program's
// output folders reach the commands.
class FilePolicyCommandsTest : public FileCommandsFixture {
protected:
    FilePolicyCommandsTest() {
        product = folders.app_data_dir().value();
        std::filesystem::create_directories(product);
        policy = lumora::paths::PathPolicy::for_product(product, home.path(), [this] {
            std::vector<std::filesystem::path> out;
            for (const auto& folder : config.folders) out.emplace_back(folder.path);
            return out;
        });
        context.path_policy = policy;
        config.folders = {{.path = (files_dir / "indexada").native(), .name = "Indexada"}};
        std::filesystem::create_directories(files_dir / "indexada");
    }
    std::filesystem::path product;
    std::shared_ptr<lumora::paths::PathPolicy> policy;
};

TEST_F(FilePolicyCommandsTest, OnlyAllowedPathsReachTheFileCommands) {
    const auto inside = write_file("indexada/a.txt", "dentro");
    const auto outside = write_file("fuera.txt", "fuera");
    EXPECT_EQ(value("read_file_content", {{"filePath", inside.native()}}), "dentro");
    const std::string refused = error("read_file_content", {{"filePath", outside.native()}});
    EXPECT_NE(refused.find("fuera de las carpetas permitidas"), std::string::npos) << refused;
    EXPECT_EQ(value("path_exists", {{"path", outside.native()}}), false);
    EXPECT_TRUE(error("open_file_in_system", {{"path", outside.native()}}).starts_with("Failed to open file: "));
    // The program's own data is never reached, its database included.
    EXPECT_NE(error("read_file_bytes", {{"filePath", (product / "lumora.db").native()}}).find("datos internos"),
              std::string::npos);
    EXPECT_TRUE(error("copy_file_to_path", {{"source", inside.native()}, {"destination", (product / "x.json").native()}})
                    .starts_with("Failed to copy file: "));

    // A file the user picked in a dialog is reachable from then on.
    policy->allow_chosen(outside);
    EXPECT_EQ(value("read_file_content", {{"filePath", outside.native()}}), "fuera");

    // A pasted picture is attached from the program's paste cache.
    const auto pasted = value("save_pasted_image", {{"bytes", core::base64_encode(png(4, 4))}, {"mime", "image/png"}});
    EXPECT_EQ(value("get_file_metadata_for_chat", {{"path", pasted}}).at("size"), png(4, 4).size());
    // The storage settings still open the data folder itself.
    EXPECT_EQ(value("open_path_in_system", {{"path", product.native()}}), nullptr);
}

// Every command that reads a file the page names reads it through one descriptor opened and checked once: a second
// name of the program's key or database, a FIFO, a kernel file and a link into the data are refused before a byte
// is read (and a FIFO never holds the task), while a plain file of the user's folder reads as before.
// The path rule as the program builds it: it reads the copy of the configured folders that every configuration put
// in force publishes. A folder is allowed, and one removed refused, as soon as the command that changed it answered,
// even while another task holds the configuration's lock.
class PublishedFoldersCommandsTest : public FileCommandsFixture {
protected:
    PublishedFoldersCommandsTest() {
        const auto product = folders.app_data_dir().value();
        std::filesystem::create_directories(product);
        context.configured_paths = &published;
        context.path_policy =
            lumora::paths::PathPolicy::for_product(product, home.path(), [this] { return published.current(); });
        EXPECT_TRUE(lumora::config::save_app_config(folders, config));
    }
    // The settings page saving its folder list.
    void configure_folders(const std::vector<std::filesystem::path>& paths) {
        core::Json shown = value("get_config");
        shown["folders"] = core::Json::array();
        for (const auto& path : paths)
            shown["folders"].push_back({{"path", path.native()}, {"name", "f"}, {"is_onedrive", false},
                                        {"index_status", "Pending"}, {"last_indexed", nullptr},
                                        {"file_count", nullptr}, {"filters", core::Json::object()}});
        EXPECT_TRUE(value("update_config", {{"config", shown}}).is_null());
    }
    bool readable(const std::filesystem::path& file) {
        IpcReply reply = call("read_file_content", {{"filePath", file.native()}});
        if (!reply.ok) EXPECT_NE(reply.error.find("fuera de las carpetas permitidas"), std::string::npos) << reply.error;
        return reply.ok;
    }
    lumora::config::ConfiguredPaths published;
};

TEST_F(PublishedFoldersCommandsTest, AFolderChangeReachesThePathRuleBeforeItsCommandAnswers) {
    for (const char* folder : {"primera", "segunda"}) std::filesystem::create_directories(files_dir / folder);
    const auto first = write_file("primera/a.txt", "a");
    const auto second = write_file("segunda/b.txt", "b");
    struct Step {
        const char* change;
        std::function<void()> apply;
        bool first_readable;
        bool second_readable;
    };
    const std::vector<Step> steps{
        {"first added", [&] { configure_folders({first.parent_path()}); }, true, false},
        {"second added", [&] { configure_folders({first.parent_path(), second.parent_path()}); }, true, true},
        {"first removed", [&] { configure_folders({second.parent_path()}); }, false, true},
        {"index cleared", [&] { EXPECT_TRUE(call("clear_indexed_files").ok); }, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply();
        // Another task takes the configuration's lock right after the command (a files run reading its settings).
        auto held = config_lock.acquire(core::CancellationToken::never());
        ASSERT_TRUE(held);
        EXPECT_EQ(readable(first), step.first_readable);
        EXPECT_EQ(readable(second), step.second_readable);
    }
}

TEST_F(FilePolicyCommandsTest, EveryReaderRefusesWhatIsNotAPlainFileOfTheUser) {
    const std::string key = "CLAVE-0123456789-abcdefghijklmno";
    const std::string database = "SQLite format 3 base-de-datos-secreta";
    ASSERT_TRUE(testing_support::write_file(product / "protection.key", key));
    ASSERT_TRUE(testing_support::write_file(product / "lumora.db", database));
    const auto folder = files_dir / "indexada";
    ASSERT_EQ(::link((product / "protection.key").c_str(), (folder / "notas.txt").c_str()), 0);
    ASSERT_EQ(::link((product / "lumora.db").c_str(), (folder / "informe.pdf").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "tubo.txt").c_str(), 0600), 0);
    std::filesystem::create_symlink(product / "protection.key", folder / "enlace.txt");
    const auto normal = write_file("indexada/normal.txt", "texto normal");

    // The page's commands that read a file, each with the argument that names it.
    struct Reader {
        std::string command;
        std::function<core::Json(const std::string&)> args;
    };
    const auto file_path = [](const char* key_name) {
        return [key_name](const std::string& path) { return core::Json{{key_name, path}}; };
    };
    const std::vector<Reader> readers = {
        {"read_file_bytes", file_path("filePath")},
        {"read_file_content", file_path("filePath")},
        {"get_file_base64", file_path("filePath")},
        {"get_pdf_base64", file_path("filePath")},
        {"get_file_attachment_info", file_path("filePath")},
        {"get_file_metadata_for_chat", file_path("path")},
        {"generate_preview_thumbnail", file_path("filePath")},
        {"refresh_file_excerpt", file_path("filePath")},
        {"debug_pdf_extraction", file_path("filePath")},
        {"get_document_preview", file_path("file_path")},
        {"get_powerpoint_slide_titles", file_path("file_path")},
        {"get_excel_preview", file_path("file_path")},
        {"copy_file_to_path",
         [&](const std::string& path) {
             return core::Json{{"source", path}, {"destination", (folder / "copia.bin").native()}};
         }},
    };
    struct Case {
        std::filesystem::path path;
        std::string refusal;  // part of the page's text
    };
    const std::vector<Case> refused = {
        {folder / "notas.txt", "datos internos"},
        {folder / "informe.pdf", "datos internos"},
        {folder / "tubo.txt", "no es un archivo"},
        {folder / "enlace.txt", "datos internos"},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.command);
        for (const Case& c : refused) {
            SCOPED_TRACE(c.path.native());
            IpcReply reply = call(reader.command, reader.args(c.path.native()));
            EXPECT_FALSE(reply.ok) << reply.value.substr(0, 200);
            EXPECT_NE(reply.error.find(c.refusal), std::string::npos) << reply.error;
            for (const std::string& secret : {key, core::base64_encode(key), database, core::base64_encode(database)})
                EXPECT_EQ((reply.value + reply.error).find(secret), std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(folder / "copia.bin"));
        }
        // A plain file of the user's folder still reaches the reader (a workbook reader finds no workbook in it).
        IpcReply reply = call(reader.command, reader.args(normal.native()));
        if (reader.command == "get_excel_preview") {
            EXPECT_EQ(reply.error, "Failed to open Excel file: Cannot detect file format");
        } else {
            EXPECT_TRUE(reply.ok) << reply.error;
        }
    }
    EXPECT_EQ(testing_support::read_file(folder / "copia.bin"), "texto normal");
}

// With the whole disk configured, the process's own state under /proc is still no file for the page.
TEST_F(FilePolicyCommandsTest, KernelFilesAreNotReadEvenWithTheWholeDiskConfigured) {
    config.folders = {{.path = "/", .name = "Todo"}};
    for (const char* command : {"read_file_bytes", "read_file_content", "get_file_base64"}) {
        SCOPED_TRACE(command);
        const std::string refused = error(command, {{"filePath", "/proc/self/environ"}});
        EXPECT_NE(refused.find("no es un archivo"), std::string::npos) << refused;
    }
    EXPECT_NE(error("get_document_preview", {{"file_path", "/proc/self/status"}}).find("no es un archivo"),
              std::string::npos);
}

}  // namespace
}  // namespace commands_test
