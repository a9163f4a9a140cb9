#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/window_config.h"

namespace korvane {

// The main window: created hidden with the size, limits and background of the window
// configuration. A close request only hides it; the document in it keeps running. The web view
// fills it.
class MainWindow {
 public:
  // content is the web view; icon_path may be empty.
  MainWindow(const WindowConfig& config, GtkWidget* content, const std::string& icon_path);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the window visible, brings it to the front and gives the keyboard focus to the web
  // view, so the first Tab already moves within the page.
  void show_and_focus();
  GtkWindow* window() const { return window_; }

 private:
  GtkWindow* window_;   // owned by GTK's toplevel list; destroyed in the destructor
  GtkWidget* content_;  // owned by window_
};

}  // namespace korvane
