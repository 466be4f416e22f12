// A Spanish LC_NUMERIC (decimal comma) for the calling thread, as the desktop sets it for the whole program, so a
// test can show that numbers are read and written in the C locale whatever the user's locale is.
//
// The installed es_ES locale is used when there is one; otherwise it is compiled with localedef into a temporary
// folder. `active()` is false when neither works (the test then skips).
// Thread-safety: affects only the thread that made it, until it is destroyed.
#pragma once

#include <locale.h>

#include <memory>

#include "support/temp_dir.h"

namespace testing_support {

class SpanishNumericLocale {
public:
    SpanishNumericLocale();
    ~SpanishNumericLocale();
    SpanishNumericLocale(const SpanishNumericLocale&) = delete;
    SpanishNumericLocale& operator=(const SpanishNumericLocale&) = delete;

    bool active() const { return locale_ != nullptr; }

private:
    std::unique_ptr<TempDir> compiled_;
    locale_t locale_ = nullptr;
    locale_t previous_ = nullptr;
};

}  // namespace testing_support
