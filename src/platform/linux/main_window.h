#pragma once

#include <gtk/gtk.h>

#include <string>

namespace korvane {

// The window `main`: created hidden with the size, limits and background of the app's window
// configuration. A close request only hides it; the document in it keeps running.
class MainWindow {
 public:
  // content is the web view; icon_path may be empty.
  MainWindow(GtkWidget* content, const std::string& icon_path);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window visible, brings it to the front and gives it the keyboard focus.
  void show_and_focus();
  GtkWindow* window() const { return window_; }

 private:
  GtkWindow* window_;  // owned by GTK's toplevel list; destroyed in the destructor
};

}  // namespace korvane
