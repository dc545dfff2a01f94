#pragma once

#include <string>
#include <string_view>

namespace veltrin::platform {

// The name of a temporary file of ours for `name`:
// ".{name}.veltrin-{pid}-{6 letters or digits}", within NAME_MAX.
std::string temp_name_for(std::string_view name, long pid, std::string_view letters);

// Six random letters or digits for temp_name_for.
std::string random_temp_letters();

// True for a name that temp_name_for makes, or that earlier versions made
// (".{name}.veltrin-{6 letters or digits}"); `pid` is set to the creator's
// process id where the name holds one, else 0.
bool is_our_temp_name(std::string_view name, long& pid);

}  // namespace veltrin::platform
