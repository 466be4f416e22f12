// Work done inside a callback that SQLite's C code calls (an FTS5 auxiliary function, a phrase walk, a tokenizer's
// output): no exception may unwind through SQLite's frames.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include <sqlite3.h>

namespace lumora::store {

// Runs `work` (which returns an SQLite code): running out of memory becomes SQLITE_NOMEM, any other exception
// SQLITE_ERROR.
template <class Work>
int without_throwing(Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (...) {
        return SQLITE_ERROR;
    }
}

// The same for a callback whose caller throws on failure: the exception is kept, the callback returns
// SQLITE_ERROR, and rethrow() throws it again once SQLite has returned.
class CallbackExceptions {
public:
    template <class Work>
    int run(Work&& work) noexcept {
        try {
            return std::forward<Work>(work)();
        } catch (...) {
            caught_ = std::current_exception();
            return SQLITE_ERROR;
        }
    }
    void rethrow() const {
        if (caught_) std::rethrow_exception(caught_);
    }

private:
    std::exception_ptr caught_;
};

}  // namespace lumora::store
