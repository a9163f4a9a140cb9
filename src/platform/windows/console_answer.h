#pragma once

// Where korvane.exe, a program without a console of its own, puts the text it answers
// --version and --help with.

#include <string_view>

namespace korvane {

// Writes `text` to the standard output the program was given (a pipe or file it was redirected
// to), else to the console of the program that started it (cmd.exe, PowerShell), else, started
// from neither, shows it in a message box, so the answer is seen wherever it was asked.
void answer_on_console(std::string_view text);

}  // namespace korvane
