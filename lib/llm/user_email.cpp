#include "llm/user_email.h"


#include "core/fs/own_file.h"
#include "core/text/white_space.h"

namespace lumora::llm {

std::optional<std::string> read_user_email(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    // A file of the data folder: never read through a link, never blocking on a FIFO planted there.
    auto read = core::read_own_file_if_present(file, 4096);
    if (!read || !*read) return std::nullopt;
    const std::string& text = **read;
    std::string email(core::trim(text));
    for (unsigned char c : email)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return email;
}

}  // namespace lumora::llm
