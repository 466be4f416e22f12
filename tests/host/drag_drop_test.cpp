// Dropped files reach the page as local paths; addresses that are not local files are left out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/drag_drop.h"

namespace {

TEST(DragDrop, DroppedAddressesBecomeLocalPaths) {
    const std::vector<std::string> uris = {"file:///home/ana/Informe%20final.docx", "file://localhost/tmp/a.txt",
                                           "https://example.org/file.pdf", "file://otherhost/share/b.txt",
                                           "file:///home/ana/%C3%B1and%C3%BA.png", "not a uri"};
    EXPECT_EQ(lumora::host::paths_from_uris(uris),
              (std::vector<std::string>{"/home/ana/Informe final.docx", "/tmp/a.txt", "/home/ana/\xc3\xb1" "and\xc3\xba.png"}));
}

TEST(DragDrop, PayloadCarriesPathsAndPosition) {
    EXPECT_EQ(lumora::host::drag_event_payload({"/tmp/a.txt"}, 10, 20).dump(),
              R"({"paths":["/tmp/a.txt"],"position":{"x":10,"y":20}})");
    EXPECT_EQ(lumora::host::drag_event_payload({}, 0, 0).dump(), R"({"paths":[],"position":{"x":0,"y":0}})");
}

}  // namespace
