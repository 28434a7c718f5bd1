#include "platform/alert.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace yd {

void alert(const std::string& text) {
  // A text with a NUL has no C form; the box then shows no text.
  const char* shown = text.find('\0') == std::string::npos ? text.c_str() : "";
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Yarrowdune: %s\n", shown);
    return;
  }
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", shown);
  gtk_window_set_title(GTK_WINDOW(box), "Yarrowdune");
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();  // lets the box vanish before the caller goes on
}

}  // namespace yd
