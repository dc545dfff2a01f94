#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrin::cli {

struct UiCommand {
  std::uint16_t port = 5050;
  bool open = true;  // only --no-open turns the browser launch off
};
struct StatusCommand {};
struct LogCommand {
  std::size_t limit = 20;
};
struct DiffCommand {
  std::optional<std::string> file;
  bool staged = false;
};
struct ConflictsCommand {};
struct McpCommand {};

using CliCommand =
    std::variant<UiCommand, StatusCommand, LogCommand, DiffCommand, ConflictsCommand, McpCommand>;

struct Cli {
  std::optional<std::filesystem::path> repo;
  std::optional<CliCommand> command;
  bool no_pager = false;  // --no-pager: long reports go straight to the terminal
};

// Either the parsed command line, or the exit status after the parser has
// printed help, the version or a usage error itself (0 or 2).
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_status = 0;
};

ParseOutcome parse_command_line(int argc, const char* const* argv);

// The name in `names` closest to a mistyped `word`, when it is close enough
// to be a likely typo (a few edits, counting a swap of neighbours as one).
std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& names);

// Strict decimal readers (no octal, no hexadecimal, no wrap-around).
std::optional<std::uint16_t> parse_port(const std::string& text);
std::optional<std::size_t> parse_limit(const std::string& text);

}  // namespace veltrin::cli
