#include "core/launch_args.h"
#include "platform/linux/app_web_view.h"
#include "platform/linux/linux_shell.h"

int main(int argc, char** argv) {
  korvane::tune_script_engine_for_small_document();
  korvane::LinuxShell shell(argc, argv, {.files = korvane::embedded_ui_files()});
  return korvane::run_shell(shell, korvane::command_line_arguments(argc, argv));
}
