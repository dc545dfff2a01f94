#pragma once

// The engine's view of the platform's file access below a root: reading
// and replacing a file without ever leaving the repository.

#include "engine/error.hpp"
#include "platform/files.hpp"
#include "platform/temp_names.hpp"

namespace veltrin::engine {

using platform::BeneathPlace;
using platform::is_our_temp_name;
using platform::kNotRegularFile;
using platform::locate_beneath;
using platform::lock_place;
using platform::open_regular_file;
using platform::OpenedFile;
using platform::read_file_beneath;
using platform::read_whole;
using platform::replace_file_beneath;
using platform::temp_name_for;

}  // namespace veltrin::engine
