// Attachments: image files become base64 image blocks by their bytes, other files stay paths; files that cannot
// be attached are skipped with a log line and a Spanish problem text, never failing the turn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/prompts/attachments.h"
#include "chat/prompts/user_turn.h"
#include "core/codec/base64.h"
#include "prompts_fixture.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace prompts {
namespace {

using namespace lumora::chat;
namespace fs = std::filesystem;

// These prefixes are enough for a file to be recognised as its type; tests append arbitrary bytes
// to them.
const std::string png_magic("\x89PNG\r\n\x1a\n", 8);
const std::string jpeg_magic = "\xFF\xD8\xFF\xE0";
// The explicit length is needed because the literal holds zero bytes: built from the pointer
// alone, the string would end after five bytes. The 16 bytes are `RIFF`, a four-byte size, `WEBP`
// and the first chunk's name.
const std::string webp_bytes = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
// The same container as WebP, different only from the ninth byte on, so a check of `RIFF` alone
// would take this sound for a picture.
const std::string wav_bytes = std::string("RIFF\x10\0\0\0WAVEfmt ", 16);

// The media type of each attached image, in order.
std::vector<std::string> media_types(const ImageAttachments& loaded) {
    std::vector<std::string> out;
    // `std::get` throws when a block is not a base64 image, so a wrong kind of block fails the
    // test instead of being skipped.
    for (const auto& block : loaded.images)
        out.push_back(std::get<orvane::Base64Source>(std::get<orvane::UserImage>(block).source.value).media_type);
    return out;
}

class AttachmentsTest : public ::testing::Test {
protected:
    // Uses `EXPECT_TRUE` because the fatal form cannot be used in a function that returns a value.
    std::string file(std::string_view name, std::string_view bytes) {
        const auto path = dir_ / name;
        EXPECT_TRUE(testing_support::write_file(path, bytes));
        return path.string();
    }
    // The home folder given here does not matter to these tests, which pass absolute paths; the
    // tilde test calls the loader directly with a home of its own.
    ImageAttachments load(const std::vector<std::string>& paths) { return load_image_attachments(paths, "/nohome"); }
    testing_support::TempDir dir_{"lumora-attach"};
};

TEST_F(AttachmentsTest, MediaTypeComesFromTheBytes) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> media_type;  // none: skipped
        bool problem;
    };
    // The bytes decide whether a file is attached and under which type; the extension only decides
    // whether a rejected file is reported. PNG bytes in `scan.bin` are therefore attached, a
    // `.jpeg` holding text is a problem, and a `.wav` is passed over silently because nobody
    // expected a picture. `short.webp` keeps 11 bytes, which cuts the `WEBP` mark after its third
    // letter.
    const std::vector<Case> cases = {
        {"photo.PNG", png_magic + "data", "image/png", false},
        {"photo.png", jpeg_magic + "data", "image/jpeg", false},
        {"scan.bin", png_magic, "image/png", false},
        {"anim.gif", "GIF89a....", "image/gif", false},
        {"old.jpg", "GIF87a", "image/gif", false},
        {"pic.webp", webp_bytes, "image/webp", false},
        {"short.webp", webp_bytes.substr(0, 11), std::nullopt, true},
        {"sound.webp", wav_bytes, std::nullopt, true},
        {"sound.wav", wav_bytes, std::nullopt, false},
        {"photo.jpeg", "just text", std::nullopt, true},
        {"empty.gif", "", std::nullopt, true},
        {"notes.txt", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto loaded = load({file(c.name, c.bytes)});
        EXPECT_EQ(media_types(loaded), c.media_type ? std::vector<std::string>{*c.media_type} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(loaded.problems.size(), c.problem ? 1u : 0u) << c.name;
    }
}

TEST_F(AttachmentsTest, KeepsOrderSkipsWhatFailsAndEncodesStandardBase64) {
    // The added bytes make the alphabet matter: the group 1A 0A FF encodes as `Ggr/`, where the
    // URL-safe alphabet would have `_`. The last two bytes also force padding.
    const std::string first = file("a.png", png_magic + "\xff\xfe\xfd");
    const std::string third = file("c.jpg", jpeg_magic);
    // The folder has an image extension, so only a look at the entry itself can tell that it is no
    // picture.
    const std::string folder = (dir_ / "carpeta.png").string();
    std::filesystem::create_directories(folder);
    const auto loaded = load({first, (dir_ / "missing.png").string(), folder, third});
    EXPECT_EQ(media_types(loaded), (std::vector<std::string>{"image/png", "image/jpeg"}));
    EXPECT_EQ(std::get<orvane::Base64Source>(std::get<orvane::UserImage>(loaded.images[0]).source.value).data,
              core::base64_encode(png_magic + "\xff\xfe\xfd"));
    // Problems keep the order of the paths, as the images do, and the file after the two failures
    // is still attached.
    ASSERT_EQ(loaded.problems.size(), 2u);
    EXPECT_EQ(loaded.problems[0], "No se pudo adjuntar «" + (dir_ / "missing.png").string() + "»: el archivo no existe.");
    EXPECT_NE(loaded.problems[1].find("es una carpeta, no un archivo"), std::string::npos);

    const std::string log = session_log_text();
    EXPECT_NE(log.find("skip attachment " + (dir_ / "missing.png").string() + ": metadata error: "), std::string::npos);
    EXPECT_NE(log.find("skip attachment " + folder + ": not a regular file"), std::string::npos);
}

TEST_F(AttachmentsTest, TenMebibytesIsTheLargestFileRead) {
    std::string bytes = png_magic;
    // The signature stays in front and the rest is filler, so the file is still recognised as PNG.
    // The limit is inclusive: 10485760 bytes are attached, and the one byte added below gets the
    // file refused.
    bytes.resize(MAX_ATTACHMENT_BYTES, 'x');
    const auto at_limit = load({file("big.png", bytes)});
    EXPECT_EQ(media_types(at_limit), std::vector<std::string>{"image/png"});

    bytes.push_back('x');
    const std::string over = file("bigger.png", bytes);
    const auto too_big = load({over});
    EXPECT_TRUE(too_big.images.empty());
    ASSERT_EQ(too_big.problems.size(), 1u);
    EXPECT_NE(too_big.problems[0].find("pesa 10485761 bytes y el límite para adjuntar es de 10 MiB"), std::string::npos);
    EXPECT_NE(session_log_text().find("skip attachment " + over + ": 10485761 bytes exceeds limit 10485760 bytes"),
              std::string::npos);
}

TEST_F(AttachmentsTest, NoAttachmentsLogNothing) {
    const auto before = session_log_text();
    const auto loaded = load({});
    EXPECT_TRUE(loaded.images.empty());
    EXPECT_TRUE(loaded.problems.empty());
    // Comparing the whole log before and after also catches a line such as "attaching 0 images".
    EXPECT_EQ(session_log_text(), before);
    EXPECT_EQ(attachment_problems_note({}), "");
}

TEST_F(AttachmentsTest, TildeResolvesAgainstTheHomeFolder) {
    file("foto.png", png_magic);
    const std::vector<std::string> paths = {"~/foto.png"};
    EXPECT_EQ(media_types(load_image_attachments(paths, dir_.path().string())), std::vector<std::string>{"image/png"});
}

// A pasted picture in the data folder's paste cache is the program's own: what is planted at its name (or at the
// cache's) is skipped with a problem, never followed or waited on; a user's link elsewhere is still followed.
TEST_F(AttachmentsTest, APlantedPastedPictureIsNeitherFollowedNorWaitedOn) {
    // Stands for what lies beyond the data folder. Planted entries can lead there, and
    // `untouched()` tells whether a load changed anything in it.
    const testing_support::Outside outside(dir_.path());
    const auto data = dir_.path() / "data";
    const auto pasted = data / "chat_paste_cache" / "paste_1.png";
    const auto picture = file("picture.png", png_magic + "datos");
    for (const auto& c : testing_support::planted_cases()) {
        // Each kind of entry is planted once as the picture and once as the cache folder that
        // should hold it, because checking only the last part of the path would miss the second.
        for (const auto& planted_at : {pasted, pasted.parent_path()}) {
            SCOPED_TRACE(std::string(c.label) + " at " + planted_at.string());
            // Removing the cache folder clears both places, so an entry from the previous round
            // cannot affect this one.
            fs::remove_all(pasted.parent_path());
            outside.reset();
            testing_support::plant(planted_at, c.kind, outside);
            // With the folder planted, a real picture is put where a followed link would find it.
            // Otherwise the load would fail merely because the file is missing, and the test would
            // pass without proving anything.
            if (planted_at != pasted) fs::copy_file(picture, dir_.path() / "outside-dir" / "paste_1.png");
            const std::vector<std::string> paths = {pasted.string()};
            // The result is empty when the call did not return in time, so a read that waits on a
            // planted entry shows up as a failure and does not hang the run.
            const auto loaded =
                testing_support::within_ceiling([&] { return load_image_attachments(paths, "/nohome", data); });
            ASSERT_TRUE(loaded.has_value()) << "the read blocked";
            EXPECT_TRUE(loaded->images.empty());
            EXPECT_EQ(loaded->problems.size(), 1u);
            // The test put this copy there itself, so it has to go before the outside folder is
            // compared. When no copy was made, removing it does nothing.
            fs::remove(dir_.path() / "outside-dir" / "paste_1.png");
            EXPECT_TRUE(outside.untouched());
        }
    }
    // The counterpart to the refusals: a regular file in the real cache folder loads, and so does
    // a symbolic link outside the data folder.
    fs::remove_all(pasted.parent_path());
    fs::create_directories(pasted.parent_path());
    fs::copy_file(picture, pasted);
    const auto link = dir_.path() / "link.png";
    fs::create_symlink(picture, link);
    const auto loaded = load_image_attachments(std::vector<std::string>{pasted.string(), link.string()}, "/nohome", data);
    EXPECT_EQ(loaded.images.size(), 2u);
    EXPECT_TRUE(loaded.problems.empty());
    // A FIFO the user names is refused too, without waiting for a writer.
    ASSERT_EQ(::mkfifo((dir_.path() / "pipe.png").c_str(), 0600), 0);
    const std::vector<std::string> pipe = {(dir_.path() / "pipe.png").string()};
    const auto piped = testing_support::within_ceiling([&] { return load_image_attachments(pipe, "/nohome", data); });
    ASSERT_TRUE(piped.has_value()) << "the read blocked";
    ASSERT_EQ(piped->problems.size(), 1u);
    EXPECT_NE(piped->problems[0].find("no es un archivo normal"), std::string::npos) << piped->problems[0];
    // The pipe must get its own wording and not the one used for folders.
    EXPECT_EQ(piped->problems[0].find("carpeta"), std::string::npos) << piped->problems[0];
}

TEST(ImageMimeFromExtension, LooksAtTheLastDotOfTheFileNameOnly) {
    // A dot that begins the name starts no extension, so `.png` has no type, and a dot in a folder
    // name does not count either. BMP and SVG are pictures, but not of a type that is attached.
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"/a/x.png", "image/png"},   {"X.Jpeg", "image/jpeg"}, {"y.JPG", "image/jpeg"}, {"z.GiF", "image/gif"},
        {"w.webp", "image/webp"},    {".png", std::nullopt},    {"/a.png/file", std::nullopt},
        {"img.bmp", std::nullopt},   {"img.svg", std::nullopt}, {"noext", std::nullopt}, {"a.tar.png", "image/png"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(image_mime_from_extension(path), type) << path;
}

TEST(DocumentAttachmentPaths, AreThePathsWithoutAnImageExtension) {
    // Only the names are looked at, and the test creates none of these files. `/scan.bin`
    // therefore counts as a document here.
    const std::vector<std::string> paths = {"/a.pdf", "/b.png", "/scan.bin", "/c.JPG", "/notes.txt"};
    EXPECT_EQ(document_attachment_paths(paths), (std::vector<std::string>{"/a.pdf", "/scan.bin", "/notes.txt"}));
    const std::vector<std::string> problems = {"uno", "dos"};
    EXPECT_TRUE(attachment_problems_note(problems).ends_with(":\n- uno\n- dos"));
}

}  // namespace
}  // namespace prompts

namespace prompts {
namespace {

// Reduces a turn to labels that can be compared as a list. Text blocks are cut to their first 12
// bytes, enough to tell the notes apart without repeating their wording; shorter text stays whole.
std::vector<std::string> block_kinds(const orvane::UserMessage& turn) {
    std::vector<std::string> kinds;
    for (const auto& block : turn.blocks) {
        if (const auto* text = std::get_if<orvane::UserText>(&block)) kinds.push_back(text->text.substr(0, 12));
        else if (std::holds_alternative<orvane::UserImage>(block)) kinds.push_back("image");
        else kinds.push_back("other");
    }
    return kinds;
}

TEST_F(AttachmentsTest, CurrentTurnIsTextThenNotesThenImages) {
    // Each file takes a different route: `a.png` and `b.gif` become images, the PDF is listed by
    // path in the first note, and `falsa.png`, an image by name but not by content, is explained
    // in the second. Both images come last although one of them was given first.
    const std::vector<std::string> paths = {file("a.png", png_magic), file("informe.pdf", "%PDF"),
                                            file("falsa.png", "texto"), file("b.gif", "GIF89a")};
    const auto turn = current_user_turn("Resume esto", paths, "/nohome");
    EXPECT_EQ(block_kinds(turn), (std::vector<std::string>{"Resume esto", "[Archivos ad", "[Adjuntos qu", "image", "image"}));
    EXPECT_TRUE(std::get<orvane::UserText>(turn.blocks[1]).text.ends_with("- " + paths[1]));
    EXPECT_NE(std::get<orvane::UserText>(turn.blocks[2]).text.find(paths[2]), std::string::npos);
    const std::string log = session_log_text();
    EXPECT_NE(log.find("attaching 2 image(s) to current user turn"), std::string::npos);
    EXPECT_NE(log.find("surfacing 1 document attachment path(s) to current user turn"), std::string::npos);

    // Without attachments no empty notes are added.
    EXPECT_EQ(block_kinds(current_user_turn("solo texto", {}, "/nohome")), std::vector<std::string>{"solo texto"});
}

TEST_F(AttachmentsTest, StoredTurnReplaysItsAttachmentsFromMetadata) {
    const std::string image = file("c.jpg", jpeg_magic);
    core::Json attachments = core::Json::array();
    attachments.push_back({{"type", "document"}, {"path", "/docs/acta.docx"}});
    attachments.push_back({{"type", "image"}, {"path", image}});
    // This file no longer exists. The replayed turn drops it without the note about problems that
    // a current turn would get, so three blocks remain.
    attachments.push_back({{"type", "image"}, {"path", (dir_ / "gone.png").string()}});
    const auto turn = stored_user_turn("antes", attachments, "/nohome");
    EXPECT_EQ(block_kinds(turn), (std::vector<std::string>{"antes", "[Archivos ad", "image"}));
    // A stored turn without attachment metadata, here a JSON null, is replayed as its text alone.
    EXPECT_EQ(block_kinds(stored_user_turn("sin", core::Json(nullptr), "/nohome")), std::vector<std::string>{"sin"});
}

}  // namespace
}  // namespace prompts
