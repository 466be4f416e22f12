// A press and release of one pointer button on a widget's window, delivered as GTK delivers the pointer's own events
// (the window smoke test and the web view driver both click this way).
#pragma once

#include <gtk/gtk.h>

namespace host_tests {

inline void send_click(GdkWindow* target, GdkDevice* pointer, int x, int y, guint button) {
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.x_root = origin_x + x;
        event->button.y_root = origin_y + y;
        event->button.button = button;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

}  // namespace host_tests
