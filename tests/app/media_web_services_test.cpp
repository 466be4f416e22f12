// The web and media tools as start-up wires them: the media tools only with both an address and a readable key,
// the key read from the protected store, and the web settings the remote configuration fills.
#include <gtest/gtest.h>

#include "config/data_protector.h"
#include "startup/media_web_services.h"
#include "support/temp_dir.h"
#include "tools/internal_servers.h"

namespace {

using namespace lumora;

// Takes the handles by value and moves them into the servers, so a caller gives them up; the
// result lists the tool names those servers offer, with the default feature set.
std::vector<std::string> offered(tools::InternalServerHandles handles) {
    auto servers = tools::build_internal_servers(std::move(handles),
                                                 std::make_shared<tools::FeatureSwitches>(tools::EnabledFeatures{}));
    std::vector<std::string> names;
    for (const auto& tool : tools::collect_mcp_tools(*servers)) names.push_back(tool.name);
    return names;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Of the five cases only the last has both parts. The third shows that an empty key counts as no
// key, and the last that an address ending in a slash is accepted.
TEST(MediaWebServices, MediaToolsNeedBothAddressAndKey) {
    testing_support::TempDir product("lumora-product");
    const struct {
        const char* url;
        std::optional<std::string> key;
        bool media;
    } cases[] = {
        {"", std::nullopt, false},
        {"https://media.example/openai/v1", std::nullopt, false},
        {"https://media.example/openai/v1", std::string(), false},
        {"", std::string("k"), false},
        {"https://media.example/openai/v1/", std::string("k"), true},
    };
    for (const auto& c : cases) {
        app::MediaWebInputs inputs;
        inputs.endpoints.media_api_url = c.url;
        inputs.media_api_key = c.key;
        inputs.product_dir = product.path();
        // Fresh handles for each case, so that media tools added by one cannot appear in another.
        tools::InternalServerHandles handles;
        auto web_search = app::add_media_web_handles(handles, inputs);
        ASSERT_TRUE(web_search);
        const auto names = offered(std::move(handles));
        // Searching and scraping do not depend on the media settings and are offered in all five
        // cases.
        EXPECT_TRUE(has(names, "search_web"));
        EXPECT_TRUE(has(names, "scrape_url"));
        for (auto tool : {"generate_image", "edit_image", "generate_video"}) EXPECT_EQ(has(names, tool), c.media) << c.url << tool;
    }
}

TEST(MediaWebServices, TheKeyComesOnlyFromItsProtectedForm) {
    testing_support::TempDir product("lumora-product");
    // With no key file the answer is an empty optional, not an error.
    EXPECT_EQ(app::read_media_api_key(product.path()), std::nullopt);
    ASSERT_TRUE(testing_support::write_file(product / app::kMediaKeyFile, "clave-en-claro"));
    // Text that did not come from protect() is refused and not passed on as the key.
    EXPECT_EQ(app::read_media_api_key(product.path()), std::nullopt);
    // Opened in the same folder that read_media_api_key is given, because the reader has to undo
    // what this protector writes.
    auto protector = config::DataProtector::open_in(product.path());
    ASSERT_TRUE(protector);
    // The added newline must not end up in the key: the value read back is exactly "clave-media".
    ASSERT_TRUE(testing_support::write_file(product / app::kMediaKeyFile, protector->protect("clave-media") + "\n"));
    EXPECT_EQ(app::read_media_api_key(product.path()), "clave-media");
}

TEST(MediaWebServices, TheRefreshedSearchKeyIsTheSearchServiceKey) {
    app::MediaWebInputs inputs;
    tools::InternalServerHandles handles;
    auto web_search = app::add_media_web_handles(handles, inputs);
    // slot and web_search are the same object, seen once through the interface that sets the key
    // and once as the search settings, so a key set through one appears in the other's snapshot.
    config::WebSearchKeySlot& slot = *web_search;
    slot.set_web_search_key("clave-brave");
    EXPECT_EQ(web_search->snapshot().brave_api_key, "clave-brave");
    // An empty string clears the key: the snapshot then holds no value, not an empty one.
    slot.set_web_search_key("");
    EXPECT_FALSE(web_search->snapshot().brave_api_key.has_value());
    // Setting and clearing the key leaves the other search settings at their defaults.
    EXPECT_EQ(web_search->snapshot().default_max_results, 10u);
}

}  // namespace
