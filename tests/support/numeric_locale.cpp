#include "support/numeric_locale.h"

#include <cstdlib>
#include <string>

namespace testing_support {

namespace {

locale_t open_spanish() {
    for (const char* name : {"es_ES.UTF-8", "es_ES.utf8", "es_ES"})
        if (locale_t opened = ::newlocale(LC_NUMERIC_MASK, name, nullptr)) return opened;
    return nullptr;
}

}  // namespace

SpanishNumericLocale::SpanishNumericLocale() {
    locale_ = open_spanish();
    if (locale_ == nullptr) {
        compiled_ = std::make_unique<TempDir>("lumora-locale");
        const std::string target = (compiled_->path() / "es_ES.UTF-8").string();
        const std::string command = "localedef -i es_ES -f UTF-8 '" + target + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0 || std::filesystem::exists(target + "/LC_NUMERIC")) {
            const char* saved = std::getenv("LOCPATH");
            const std::string previous_path = saved ? saved : "";
            ::setenv("LOCPATH", compiled_->path().c_str(), 1);
            locale_ = ::newlocale(LC_NUMERIC_MASK, "es_ES.UTF-8", nullptr);
            if (saved) ::setenv("LOCPATH", previous_path.c_str(), 1);
            else ::unsetenv("LOCPATH");
        }
    }
    if (locale_ != nullptr) previous_ = ::uselocale(locale_);
}

SpanishNumericLocale::~SpanishNumericLocale() {
    if (locale_ == nullptr) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
}

}  // namespace testing_support
