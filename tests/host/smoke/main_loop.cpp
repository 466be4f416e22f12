#include "smoke/main_loop.h"

#include <glib.h>

namespace host_tests {

bool run_main_context_until(const std::function<bool()>& done, std::chrono::seconds guard) {
    const auto end = std::chrono::steady_clock::now() + guard;
    while (!done() && std::chrono::steady_clock::now() < end) {
        // A timeout source keeps each blocking iteration short, so the guard is looked at.
        bool fired = false;
        const guint wake = g_timeout_add(
            50, [](gpointer f) { *static_cast<bool*>(f) = true; return G_SOURCE_REMOVE; }, &fired);
        g_main_context_iteration(nullptr, TRUE);
        if (!fired) g_source_remove(wake);
    }
    return done();
}

}  // namespace host_tests
