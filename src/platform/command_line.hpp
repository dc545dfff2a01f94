#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltrin::platform {

// `arg` written so that CommandLineToArgvW and the C runtime's argument
// parser both give it back as one unchanged argument: left bare when it has
// no space, tab, line break or quote (and is not empty), otherwise in quotes
// with each quote escaped and backslashes doubled only where they come
// before a quote or the closing quote. Works on UTF-8 or UTF-16 text alike:
// only ASCII characters are looked at.
std::string quote_windows_argument(std::string_view arg);

// The command line CreateProcessW gets for `program` (the program's own
// path, taken whole: in quotes, as Windows reads the first word without
// escapes; a Windows path holds no quote) followed by every argument quoted
// as above.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace veltrin::platform
