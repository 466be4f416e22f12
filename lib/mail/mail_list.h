// The stored mail list's page query: newest first, ties in received time broken by the local id so the order is
// total, read either by offset or after the last row seen. The keyset form seeks in the (folder, received time)
// index and costs the same at any depth; the offset form walks every row before the page.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sql_value.h"

namespace lumora::mail {

// The last row of the previous page: the next page starts just after it.
struct MailListKey {
    std::string received_datetime;
    std::int64_t id = 0;
};

struct MailListPage {
    // One folder's e-mails whatever its switch; without it, the e-mails of every folder switched on.
    std::optional<std::string> folder_id;
    std::optional<MailListKey> after;
    // Rows left out after `after` (or from the start); below zero reads as zero.
    std::int32_t skip = 0;
    // Below zero means no bound.
    std::int32_t limit = 50;
};

struct MailListQuery {
    std::string sql;
    std::vector<store::Param> params;
};

// The statement that reads a page; `select_from` is the "SELECT ... FROM emails e " head naming the columns.
// The parameters borrow the page's texts: `page` must outlive the statement's run.
MailListQuery mail_list_query(std::string_view select_from, const MailListPage& page);

}  // namespace lumora::mail
