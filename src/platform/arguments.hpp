#pragma once

#include <string>
#include <vector>

namespace veltrin::platform {

// The command line as UTF-8 words. POSIX: argv as it is. Windows: read
// afresh from the UTF-16 command line, since the C runtime's argv went
// through the ANSI code page (a repository path "café" would arrive as
// "caf?" or as other letters).
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace veltrin::platform
