// Local files for the page: only inside the scope (after resolving links), with the specified statuses and
// byte ranges.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "core/fs/os_error.h"
#include "host/local_file_request.h"
#include "support/temp_dir.h"

namespace {

using lumora::host::LocalFileScope;
using lumora::host::serve_local_file;

std::string response_header(const lumora::host::AssetResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return {};
}

// The bytes an answer carries, whether in memory or left on disk.
std::string body_of(const lumora::host::AssetResponse& r) {
    if (!r.file) return r.body;
    std::string out(r.file->length, '\0');
    std::uint64_t done = 0;
    while (done < out.size()) {
        const long n = lumora::host::read_file_body(*r.file, done, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    out.resize(done);
    return out;
}

class LocalFiles : public ::testing::Test {
protected:
    testing_support::TempDir scope_dir{"lumora-scope"};
    testing_support::TempDir outside_dir{"lumora-outside"};
    void SetUp() override {
        testing_support::write_file(scope_dir / "generated_images/cat.png", "\x89PNG\r\n\x1a\nimage bytes");
        testing_support::write_file(scope_dir / "clip.mp4", "0123456789");
        testing_support::write_file(outside_dir / "secret.txt", "secret");
        std::filesystem::create_symlink(outside_dir / "secret.txt", scope_dir / "link-out.txt");
        std::filesystem::create_directories(scope_dir / "folder");
    }
    LocalFileScope scope() const { return LocalFileScope({scope_dir.path()}); }
};

TEST_F(LocalFiles, ServesOnlyInsideTheScope) {
    struct Case {
        std::filesystem::path path;
        int status;
    };
    const Case cases[] = {
        {scope_dir / "generated_images/cat.png", 200},
        {scope_dir / "generated_images/../clip.mp4", 200},
        {scope_dir / "missing.png", 404},
        {scope_dir / "no-folder/missing.png", 404},
        {outside_dir / "secret.txt", 403},
        // Outside the scope a missing file answers like an existing one: the page learns nothing of the disk.
        {outside_dir / "missing.txt", 403},
        {"/nonexistent-lumora-folder/x.png", 403},
        {scope_dir / "link-out.txt/../missing.txt", 403},
        {scope_dir / "../" / outside_dir.path().filename() / "secret.txt", 403},
        {scope_dir / "link-out.txt", 403},  // a link leading out of the scope
        {scope_dir / "folder", 403},
        {"relative/cat.png", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto r = serve_local_file(scope(), c.path, "", "lumora://app");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 403) {
            EXPECT_TRUE(body_of(r).empty());
        }
    }
    auto png = serve_local_file(scope(), scope_dir / "generated_images/cat.png", "", "lumora://app");
    EXPECT_EQ(png.content_type, "image/png");
    EXPECT_EQ(body_of(png), "\x89PNG\r\n\x1a\nimage bytes");
}

TEST_F(LocalFiles, AnswersByteRanges) {
    auto one = serve_local_file(scope(), scope_dir / "clip.mp4", "bytes=2-5", "lumora://app");
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(body_of(one), "2345");
    EXPECT_EQ(response_header(one, "Content-Range"), "bytes 2-5/10");
    EXPECT_EQ(one.content_type, "video/mp4");

    auto tail = serve_local_file(scope(), scope_dir / "clip.mp4", "bytes=-3", "lumora://app");
    EXPECT_EQ(body_of(tail), "789");
    auto open_end = serve_local_file(scope(), scope_dir / "clip.mp4", "bytes=8-", "lumora://app");
    EXPECT_EQ(body_of(open_end), "89");

    auto several = serve_local_file(scope(), scope_dir / "clip.mp4", "bytes=0-1, 8-9", "lumora://app");
    EXPECT_EQ(several.status, 206);
    ASSERT_EQ(several.content_type.rfind("multipart/byteranges; boundary=", 0), 0u);
    EXPECT_NE(several.body.find("Content-Range: bytes 0-1/10\r\n\r\n01\r\n"), std::string::npos);
    EXPECT_NE(several.body.find("Content-Range: bytes 8-9/10\r\n\r\n89\r\n"), std::string::npos);

    EXPECT_EQ(serve_local_file(scope(), scope_dir / "clip.mp4", "bytes=20-30", "lumora://app").status, 416);
    EXPECT_EQ(serve_local_file(scope(), scope_dir / "clip.mp4", "lines=1-2", "lumora://app").status, 416);
}

TEST_F(LocalFiles, EveryAnswerIsInertAsAPage) {
    // A local HTML or SVG file opened as a document must not run script in the application's origin.
    testing_support::write_file(scope_dir / "page.html", "<script>alert(1)</script>");
    for (const std::filesystem::path& path : {scope_dir / "page.html", scope_dir / "missing.html",
                                              outside_dir / "secret.txt"}) {
        SCOPED_TRACE(path.string());
        auto r = serve_local_file(scope(), path, "", "lumora://app");
        EXPECT_NE(response_header(r, "Content-Security-Policy").find("sandbox"), std::string::npos);
        EXPECT_NE(response_header(r, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
        EXPECT_EQ(response_header(r, "X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(LocalFiles, ALargeFileIsReadOnlyAsFarAsTheAnswerNeeds) {
    // A sparse file well above what one range answer carries: a video seeks through it a part at a time.
    const auto big = scope_dir / "long.mp4";
    const std::uint64_t size = (300ull << 20) + 1;
    { std::ofstream(big, std::ios::binary).put('x'); }
    std::filesystem::resize_file(big, size);

    auto part = serve_local_file(scope(), big, "bytes=0-9", "lumora://app");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(body_of(part), std::string("x") + std::string(9, '\0'));
    EXPECT_EQ(response_header(part, "Content-Range"), "bytes 0-9/" + std::to_string(size));

    // An open range is answered with one chunk; Content-Range says which, of the whole file.
    auto open = serve_local_file(scope(), big, "bytes=0-", "lumora://app");
    EXPECT_EQ(open.status, 206);
    ASSERT_TRUE(open.file.has_value());
    EXPECT_EQ(open.file->length, lumora::host::kLocalFileChunk);
    EXPECT_EQ(response_header(open, "Content-Range"),
              "bytes 0-" + std::to_string(lumora::host::kLocalFileChunk - 1) + "/" + std::to_string(size));
    auto tail = serve_local_file(scope(), big, "bytes=-4", "lumora://app");
    EXPECT_EQ(body_of(tail), std::string(4, '\0'));

    // Asked for whole, the file stays on disk and is read as it is sent: nothing of it is in the answer yet.
    auto whole = serve_local_file(scope(), big, "", "lumora://app");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body.empty());
    ASSERT_TRUE(whole.file.has_value());
    EXPECT_EQ(whole.file->offset, 0u);
    EXPECT_EQ(whole.file->length, size);
    // Several ranges that together exceed one answer: refused, nothing read.
    EXPECT_EQ(serve_local_file(scope(), big, "bytes=0-,0-,0-", "lumora://app").status, 416);
}

// The program's own folders hold its keys, configuration, database and tokens: none of it is the page's, even
// where a user folder holds the program's folder, except the media the program generates for the page.
TEST(LocalFileScope, NeverServesTheProgramsOwnData) {
    testing_support::TempDir root{"lumora-user"};
    const auto home = root / "home";
    const auto documents = home / "Documents";
    const auto product = documents / "lumora";  // a product folder inside a user folder
    const auto framework = home / ".local/share/org.lumora.lumora";
    for (const char* name : {"protection.key", "config.json", "lumora.db", "tokens/session.bin",
                             "webview/localstorage.db", "generated_images/cat.png", "generated_videos/clip.mp4"})
        ASSERT_TRUE(testing_support::write_file(product / name, "data"));
    ASSERT_TRUE(testing_support::write_file(framework / "state.json", "{}"));
    ASSERT_TRUE(testing_support::write_file(documents / "report.txt", "report"));
    ASSERT_TRUE(testing_support::write_file(home / ".ssh/id_ed25519", "private key"));
    std::filesystem::create_symlink(product / "protection.key", product / "generated_images/key.png");
    std::filesystem::create_symlink(product / "lumora.db", documents / "db-link.png");

    // The Desktop folder disabled in user-dirs.dirs ("$HOME/") reads as the home folder itself; the others may
    // be written with a final "/" too.
    const auto scope = LocalFileScope::for_folders(product, framework, home,
                                                   {home / "", documents / "", home / "Downloads", root.path()});
    struct Case {
        std::filesystem::path path;
        int status;
    };
    const Case cases[] = {
        {product / "protection.key", 403},
        {product / "config.json", 403},
        {product / "lumora.db", 403},
        {product / "tokens/session.bin", 403},
        {product / "webview/localstorage.db", 403},
        {product / "missing.txt", 403},
        {framework / "state.json", 403},
        {product / "generated_images/key.png", 403},  // a link from a media folder into the data
        {documents / "db-link.png", 403},
        {home / ".ssh/id_ed25519", 403},
        {product / "generated_images/cat.png", 200},
        {product / "generated_videos/clip.mp4", 200},
        {documents / "report.txt", 200},
        {home / "Downloads/missing.png", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(serve_local_file(scope, c.path, "", "lumora://app").status, c.status);
    }
}

// A user folder may hold a second name of a program file (a hard link), a FIFO or, with the whole disk in scope, the
// kernel's files: the file that was opened decides, so none of them is served, and a FIFO does not block.
TEST(LocalFileScope, ServesOnlyRegularFilesThatAreNotTheProgramsOwn) {
    testing_support::TempDir root{"lumora-user"};
    const auto home = root / "home";
    const auto desktop = home / "Desktop";
    const auto product = home / ".local/share/lumora";
    const std::string key = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(testing_support::write_file(product / "protection.key", key));
    ASSERT_TRUE(testing_support::write_file(product / "lumora.db", "SQLite format 3"));
    ASSERT_TRUE(testing_support::write_file(product / "generated_images/cat.png", "\x89PNG\r\n\x1a\n"));
    ASSERT_TRUE(testing_support::write_file(desktop / "report.txt", "report"));
    ASSERT_EQ(::link((product / "protection.key").c_str(), (desktop / "notes.txt").c_str()), 0);
    ASSERT_EQ(::link((product / "lumora.db").c_str(), (desktop / "photo.png").c_str()), 0);
    ASSERT_EQ(::link((product / "generated_images/cat.png").c_str(), (desktop / "cat.png").c_str()), 0);
    ASSERT_EQ(::mkfifo((desktop / "pipe.mp4").c_str(), 0600), 0);
    const auto scope = LocalFileScope::for_folders(product, home / ".local/share/org.lumora.lumora", home, {desktop});
    struct Case {
        std::filesystem::path path;
        int status;
    };
    const Case cases[] = {
        {desktop / "notes.txt", 403},
        {desktop / "photo.png", 403},
        {desktop / "pipe.mp4", 403},
        {desktop / "cat.png", 200},  // a generated picture is the user's
        {desktop / "report.txt", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto answer = serve_local_file(scope, c.path, "", "lumora://app");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(body_of(answer).find(key), std::string::npos);
    }
    // The whole disk as a root: the process's environment and state are still no files.
    const LocalFileScope everything({"/"}, {product});
    for (const char* kernel : {"/proc/self/environ", "/proc/self/maps"}) {
        SCOPED_TRACE(kernel);
        EXPECT_EQ(serve_local_file(everything, kernel, "", "lumora://app").status, 403);
    }
}

TEST(LocalFileScope, OpensWithoutFollowingALinkAnywhereOnThePath) {
    testing_support::TempDir dir{"lumora-open"};
    ASSERT_TRUE(testing_support::write_file(dir / "real/file.txt", "inside"));
    std::filesystem::create_symlink(dir / "real", dir / "folder-link");
    std::filesystem::create_symlink(dir / "real/file.txt", dir / "real/file-link.txt");
    const auto real = std::filesystem::canonical(dir.path());
    struct Case {
        std::filesystem::path path;
        int error;  // 0: opened
    };
    const Case cases[] = {
        {real / "real/file.txt", 0},
        {real / "real/file-link.txt", ELOOP},
        {real / "folder-link/file.txt", ENOTDIR},
        {real / "real/missing.txt", ENOENT},
        {real / "real/../real/file.txt", EINVAL},
        {"relative/file.txt", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto opened = lumora::host::open_without_links(c.path);
        EXPECT_EQ(opened ? 0 : core::os_error_number(opened.error()), c.error);
    }
}

TEST(LocalFileScope, ARootCreatedLaterIsServedAndNothingElse) {
    // The generated-media folders appear with the first generated picture, after the scope was made.
    testing_support::TempDir dir{"lumora-later"};
    LocalFileScope scope({dir / "generated_images"});
    ASSERT_TRUE(testing_support::write_file(dir / "generated_images/new.png", "\x89PNG\r\n\x1a\n"));
    ASSERT_TRUE(testing_support::write_file(dir / "beside.txt", "beside"));
    EXPECT_EQ(serve_local_file(scope, dir / "generated_images/new.png", "", "lumora://app").status, 200);
    EXPECT_EQ(serve_local_file(scope, dir / "beside.txt", "", "lumora://app").status, 403);
    EXPECT_FALSE(scope.allows("/etc/hostname"));
}

}  // namespace
