#include "llm/user_email.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text/white_space.h"

namespace lumora::llm {

std::optional<std::string> read_user_email(const std::filesystem::path& file) {
    if (file.empty()) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) || ec) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::string email(core::trim(text));
    for (unsigned char c : email)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return email;
}

}  // namespace lumora::llm
