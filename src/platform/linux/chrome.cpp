// Window chrome on GTK: the page draws the frame, the window manager moves
// and minimises, xdg-open opens links.
#include "platform/chrome.h"

#include <gtk/gtk.h>

#include <exception>

#include "core/base/embedded.h"
#include "platform/files.h"
#include "platform/process.h"

namespace yd {

// GTK sizes windows in logical pixels and scales them to the monitor itself,
// so only the frame and the position are ours to set.
void borderless(void* window) {
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_decorated(w, FALSE);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  // A screen smaller than the window keeps the top-left corner on screen.
  int x = (screen.width - width) / 2, y = (screen.height - height) / 2;
  gtk_window_move(w, screen.x + (x < 0 ? 0 : x), screen.y + (y < 0 ? 0 : y));
}

void setIcon(void* window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool loaded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logoJPG.data()), logoJPG.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* logo = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (logo) {
    // The sizes desktops ask for; the full picture would make a needlessly
    // large window property.
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256})
      icons = g_list_append(icons, gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_BILINEAR));
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Called while the left button is down on the page's title bar; the window
// manager then follows the pointer until the button is released.
void dragWindow(void* window) {
  GtkWidget* w = GTK_WIDGET(window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(w)));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, gtk_get_current_event_time());
}

void minimizeWindow(void* window) { gtk_window_iconify(GTK_WINDOW(window)); }

void openURL(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return;
  try {
    startProcess("xdg-open", {url}, "");
  } catch (const std::exception&) {
    // Without a browser opener the link simply stays unopened.
  }
}

void openFolder(const std::string& folder) {
  if (folder.empty() || !isDirectory(folder)) return;
  try {
    startProcess("xdg-open", {folder}, "");
  } catch (const std::exception&) {
    // Without a file manager the folder simply stays unopened.
  }
}

}  // namespace yd
