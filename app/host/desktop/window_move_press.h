// WindowMovePress: the primary-button press on the page that a title-bar drag moves the window from. The page asks
// for the move after its own mouse-down handler has run, so the press is remembered until then; it is forgotten when
// the button goes up, and a press starts at most one move. A move asked for without a held press would start one
// that no release ends: the window would follow the pointer after the click.
//
// Thread-safety: none; used on the GTK main thread.
#pragma once

#include <cstdint>
#include <optional>

namespace lumora::host {

class WindowMovePress {
public:
    struct Press {
        int x = 0, y = 0;  // root-window coordinates
        std::uint32_t time = 0;
    };

    void pressed(unsigned button, int x, int y, std::uint32_t time) {
        if (button == 1) press_ = Press{x, y, time};
    }

    void released(unsigned button) {
        if (button == 1) press_.reset();
    }

    // The held press to move the window from, once.
    std::optional<Press> take() {
        std::optional<Press> press = press_;
        press_.reset();
        return press;
    }

private:
    std::optional<Press> press_;
};

}  // namespace lumora::host
