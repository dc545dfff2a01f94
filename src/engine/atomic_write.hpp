#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "engine/error.hpp"
#include "engine/file_beneath.hpp"

namespace veltrin::engine {

// Holds off every other replace of the same place in this process until it
// goes away, so that read, rewrite and replace of one file run one at a time.
[[nodiscard]] std::unique_lock<std::mutex> lock_place(const BeneathPlace& place);

// Replaces the file at `place`, opened as `original` and read as `expected`,
// with `data`: written to an unnamed temporary file in the same folder with
// the original's permission bits, flushed to disk, named and at once renamed
// over the original. When the file no longer is what was read (another
// program wrote or replaced it) nothing is written and the error says
// "{shown_name} changed while resolving; list the conflicts again". On any
// failure the original is untouched and no temporary file stays behind.
// Stale temporary files of ours in that folder are removed first.
[[nodiscard]] Result<void> replace_file_beneath(const BeneathPlace& place, const OpenedFile& original,
                                                std::string_view expected, std::string_view data,
                                                std::string_view shown_name);

// The name of a temporary file of ours for `name`:
// ".{name}.veltrin-{pid}-{6 letters or digits}", within NAME_MAX.
std::string temp_name_for(std::string_view name, long pid, std::string_view letters);

// True for a name that temp_name_for makes, or that earlier versions made
// (".{name}.veltrin-{6 letters or digits}"); `pid` is set to the creator's
// process id where the name holds one, else 0.
bool is_our_temp_name(std::string_view name, long& pid);

}  // namespace veltrin::engine
