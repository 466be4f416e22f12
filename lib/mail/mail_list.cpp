#include "mail/mail_list.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumora::mail {

MailListQuery mail_list_query(std::string_view select_from, const MailListPage& page) {
    MailListQuery query;
    std::vector<std::string_view> where;
    if (page.folder_id) {
        // Served by the (folder, received time, id) index: the folder's rows are already in page order.
        where.push_back("e.folder_id = ?");
        query.params.emplace_back(*page.folder_id);
    } else {
        // "+" keeps the planner off the folder indexes: walking the (received time, id) index newest first and
        // stopping after the page beats sorting every e-mail of the enabled folders.
        where.push_back("+e.folder_id IN (SELECT id FROM email_folders WHERE sync_enabled = 1)");
    }
    if (page.after) {
        where.push_back("(e.received_datetime, e.id) < (?, ?)");
        query.params.emplace_back(page.after->received_datetime);
        query.params.emplace_back(page.after->id);
    }
    std::string conditions;
    for (const auto& condition : where) {
        conditions += conditions.empty() ? "WHERE " : " AND ";
        conditions += condition;
    }
    query.sql = fmt::format("{}{} ORDER BY e.received_datetime DESC, e.id DESC LIMIT ? OFFSET ?", select_from, conditions);
    query.params.emplace_back(page.limit);
    query.params.emplace_back(std::max(page.skip, std::int32_t{0}));
    return query;
}

}  // namespace lumora::mail
