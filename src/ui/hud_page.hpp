#pragma once

#include <string>
#include <string_view>

namespace veltrin::ui {

// The dashboard template, compiled in from hud.html.
extern const std::string_view HUD_PAGE;

// The executable's name as the MCP configuration example on the page shows it.
#ifdef _WIN32
inline constexpr std::string_view kExecutableName = "veltrin-git.exe";
#else
inline constexpr std::string_view kExecutableName = "veltrin-git";
#endif

// Replaces & < > " ' by character references, so a value can add no markup.
std::string html_escape(std::string_view text);

// The content of a JSON string for `text` (quotes, backslashes and control
// characters escaped; everything else as it is), without the quotes.
std::string json_string_content(std::string_view text);

// HUD_PAGE with the branch pill, the root line and the root inside the MCP
// example filled in, each escaped for its place. Cannot fail.
std::string render_hud_page(std::string_view branch, std::string_view root_text);

}  // namespace veltrin::ui
