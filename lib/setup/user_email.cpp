#include "setup/user_email.h"

#include <nlohmann/json.hpp>

#include "core/fs/atomic_file.h"
#include "core/text/utf8.h"
#include "log/error_context.h"
#include "log/logger.h"
#include "setup/setup_error.h"

namespace lumora::setup {

namespace {
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
}  // namespace

bool email_has_control_characters(std::string_view email) {
    while (!email.empty()) {
        core::DecodedChar ch = core::decode_utf8(email);
        if (!ch.valid || is_control(ch.code_point)) return true;
        email.remove_prefix(ch.length);
    }
    return false;
}

core::Result<core::Json> save_user_email(const Folders& folders, std::string_view email) {
    if (email_has_control_characters(email)) {
        return core::fail(SetupError::InvalidEmail,
                          "El correo electrónico no puede contener caracteres de control ni saltos de línea");
    }
    if (email.size() > max_user_email_bytes) {
        return core::fail(SetupError::InvalidEmail, "El correo electrónico no puede tener más de 320 caracteres");
    }
    std::filesystem::path dir = TRY(folders.get_config_dir());
    TRY(io_result_context(core::write_file_atomic(dir / user_email_file_name, email, 0644), "Failed to save user email"));
    // The address itself stays out of the log: it is personal data.
    log::info("initialize", "User email saved");
    return core::Json(nullptr);
}

}  // namespace lumora::setup
