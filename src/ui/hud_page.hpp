#pragma once

#include <string>
#include <string_view>

namespace veltrin::ui {

// The dashboard template, compiled in from hud.html.
extern const std::string_view HUD_PAGE;

}  // namespace veltrin::ui
