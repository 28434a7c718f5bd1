// The folder picker through GTK's native file chooser: the desktop's portal
// where one runs, GTK's own dialog elsewhere.
#include "platform/folder_picker.h"

#include <gtk/gtk.h>

namespace yd {

std::string pickFolder(void* window, const std::string& start) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Choose the World of Warcraft folder", GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select",
      "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_local_only(files, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (!start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(files, start.c_str());
  std::string chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(files)) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

}  // namespace yd
