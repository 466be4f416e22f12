#include "tools/web/web_server.h"

#include "tools/bind_operation.h"

namespace lumora::tools {

RouteTable websearch_tool_schemas(std::shared_ptr<WebSearchOperations> ops) {
    RouteTable table;
    table.add_tool_route(bind_route(
        "search_web",
        "Search the web for information. Returns a list of results with title, URL, and snippet. Use this to find "
        "up-to-date information, documentation, articles, or answers not available in local files.",
        ops, &WebSearchOperations::search_web));
    table.add_tool_route(bind_route(
        "scrape_url",
        "Extract the main text content from a webpage URL. Removes ads, navigation, and other noise. Returns cleaned "
        "text content. Use this after search_web to read full content of a result.",
        ops, &WebSearchOperations::scrape_url));
    return table;
}

}  // namespace lumora::tools
