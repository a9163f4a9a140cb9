#include <cstdio>

#include "core/launch_args.h"
#include "platform/linux/app_web_view.h"
#include "platform/linux/linux_shell.h"

int main(int argc, char** argv) {
  const auto args = korvane::command_line_arguments(argc, argv);
  // Answered before GTK starts, so asking for the version never opens a second companion.
  if (const auto answer = korvane::launch_answer(args)) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : korvane::kFailureExitCode;
  }
  korvane::tune_script_engine_for_small_document();
  korvane::LinuxShell shell(argc, argv, {.files = korvane::embedded_ui_files()});
  return korvane::run_shell(shell, args);
}
