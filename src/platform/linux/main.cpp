#include "core/launch_args.h"
#include "platform/linux/app_web_view.h"
#include "platform/linux/linux_shell.h"

int main(int argc, char** argv) {
  korvane::use_baseline_script_compilers();
  korvane::LinuxShell shell(argc, argv, {.files = korvane::embedded_ui_files()});
  return korvane::run_shell(shell, korvane::command_line_arguments(argc, argv));
}
