#include "app_shell.h"

int main(int argc, char** argv) {
  return korvane::run_shell(argc, argv, {.files = korvane::embedded_ui_files()});
}
