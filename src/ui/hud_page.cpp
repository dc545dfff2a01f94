#include "ui/hud_page.hpp"

#include "engine/records.hpp"
#include "platform/process.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace veltrin::ui {

namespace {

enum class Slot { Branch, Root, RootJson, Command };

struct Placeholder {
  std::string_view marker;
  Slot slot;
};

constexpr std::array<Placeholder, 4> kPlaceholders = {{
    {"{{branch}}", Slot::Branch},
    {"{{root}}", Slot::Root},
    {"{{root_json}}", Slot::RootJson},
    {"{{mcp_command}}", Slot::Command},
}};

struct Piece {
  std::string_view literal;  // text before the slot
  std::optional<Slot> slot;  // none for the tail
};

// The template is cut at its markers once; each request then only joins
// literal pieces and escaped values.
std::vector<Piece> cut_template(std::string_view page) {
  std::vector<Piece> pieces;
  std::size_t pos = 0;
  for (;;) {
    std::size_t best = std::string_view::npos;
    const Placeholder* found = nullptr;
    for (const auto& p : kPlaceholders) {
      const auto at = page.find(p.marker, pos);
      if (at < best) {
        best = at;
        found = &p;
      }
    }
    if (!found) break;
    pieces.push_back({page.substr(pos, best - pos), found->slot});
    pos = best + found->marker.size();
  }
  pieces.push_back({page.substr(pos), std::nullopt});
  return pieces;
}

// The MCP example names this very executable by its absolute path: hosts
// started from a desktop (Claude Desktop, Cursor) often lack the user's PATH,
// so a bare name would not be found. The bare name is the fallback.
std::string mcp_command() {
  return platform::own_executable_path().value_or(std::string(kExecutableName));
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string json_string_content(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  engine::append_json_string_content(out, text);
  return out;
}

std::string render_hud_page(std::string_view branch, std::string_view root_text) {
  static const std::vector<Piece> pieces = cut_template(HUD_PAGE);
  static const std::string command = html_escape(json_string_content(mcp_command()));
  const std::string values[] = {html_escape(branch), html_escape(root_text),
                                html_escape(json_string_content(root_text)), command};
  std::string page;
  page.reserve(HUD_PAGE.size() + 2 * (values[0].size() + values[1].size() + values[2].size()));
  for (const Piece& piece : pieces) {
    page += piece.literal;
    if (piece.slot) page += values[static_cast<int>(*piece.slot)];
  }
  return page;
}

}  // namespace veltrin::ui
