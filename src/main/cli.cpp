/*
 * Turns argv into a ParseOutcome, which holds either a filled Cli or an exit code to return. Two
 * checks run on the raw words before CLI11 sees them: one rejects flags given with a value, the
 * other rejects non-Unicode arguments. Then the options and subcommands are built and the reversed
 * words are parsed. A parse error becomes exit code 0 for help or version and 2 for anything else,
 * and a stray top-level word gets a suggestion from nearest_word. The `help` subcommand is handled
 * by hand. In every other case, the one subcommand that was parsed picks the command.
 */
#include "main/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/text.hpp"
#include "platform/path_text.hpp"

namespace veltrin::cli {

namespace {

constexpr char kTagline[] = "Veltrin - your working copy, live in the browser and in your AI assistant";
constexpr char kLongAbout[] =
    "Sub-millisecond Git DAG Engine, Zero-Copy Index Inspector, 3-Way Merge Resolver, "
    "Web HUD & Model Context Protocol (MCP) Server";

// An empty string counts as not digits, so decimal rejects "". Signs are not digits either;
// callers remove them first.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits into an unsigned value, refusing overflow.
std::optional<std::uint64_t> decimal(std::string_view digits, std::uint64_t max) {
  if (!all_digits(digits)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // This check is the same as value * 10 + d <= max, done without overflowing. Example with max
    // = 100: at value 10 and d = 5, (100 - 5) / 10 = 9 < 10, so 105 is refused.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Flags take no value; CLI11 would otherwise accept `--open=false`.
std::optional<std::string> flag_with_value(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    // Words after "--" are positional, so they are never read as flags.
    if (a == "--") break;
    // Only the prefix is compared, so "--open=" with nothing after it is refused too. The message
    // drops the '='.
    for (std::string_view flag : {"--open=", "--no-open=", "--staged=", "--no-pager="})
      if (std::string_view(a).substr(0, flag.size()) == flag)
        return "The flag " + std::string(flag.substr(0, flag.size() - 1)) + " does not take a value";
  }
  return std::nullopt;
}

// Everything but the --repo path must be valid Unicode.
bool non_unicode_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--repo" || a == "-r") {
      ++i;
      continue;
    }
    if (a.rfind("--repo=", 0) == 0 || (a.rfind("-r", 0) == 0 && a.size() > 2)) continue;
    if (!engine::is_valid_utf8(a)) return true;
  }
  return false;
}

int usage_error(const std::string& message) {
  std::cerr << "error: " << message << "\nRun with --help for more information.\n";
  // Exit code 2 is also what the CLI11 error path below returns.
  return 2;
}

// Edits between two words, a swap of two neighbouring letters counting as
// one ("stauts" is one edit from "status"), as git's own suggestions do.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j bytes of b. Bytes are
  // compared, not characters.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Example: in "stauts" and "status", the swapped pair "ut" and "tu" costs 1 through this
      // step instead of 2 substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The first word on the command line that stands where a subcommand would:
// not an option and not the value of --repo.
std::optional<std::string> subcommand_word(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--repo" || a == "-r") {
      ++i;
      continue;
    }
    // After "--", the next word is the subcommand word, even if it starts with '-'.
    if (a == "--") return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    if (!a.empty() && a[0] == '-') continue;
    return a;
  }
  return std::nullopt;
}

// A word that is not a subcommand: the parser's words, plus the nearest
// subcommand when the word looks like a typo of one.
int unknown_subcommand(const std::string& word, const std::vector<std::string>& names) {
  std::cerr << "error: unrecognized subcommand '" << word << "'\n";
  if (auto near = nearest_word(word, names)) std::cerr << "\n  did you mean `" << *near << "`?\n\n";
  std::cerr << "Run with --help for more information.\n";
  return 2;
}

}  // namespace

// Only a strictly smaller distance replaces the best match, so on a tie the first name in `names`
// wins. An exact match (distance 0) is never suggested. Example: "lgo" against "log" has distance
// 1, and 1 * 3 <= 3, so "log" is suggested.
std::optional<std::string> nearest_word(std::string_view word, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const auto& name : names) {
    const std::size_t distance = edit_distance(word, name);
    // Close means at most two edits, and at most a third of the longer word,
    // so that "x" is not taken for "ui" nor "bogus" for "log".
    if (distance == 0 || distance > 2 || distance * 3 > std::max(word.size(), name.size())) continue;
    if (!best || distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

// One leading sign is allowed. "+80" gives 80 and "-0" gives 0, but any other negative number and
// anything above 65535 (such as "65536") gives nothing.
std::optional<std::uint16_t> parse_port(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The 64-bit limit makes a long digit string fail on overflow instead of wrapping around into a
  // small number.
  auto value = decimal(s, std::numeric_limits<std::uint64_t>::max());
  if (!value) return std::nullopt;
  if (negative) return *value == 0 ? std::optional<std::uint16_t>(0) : std::nullopt;
  if (*value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::size_t> parse_limit(const std::string& text) {
  std::string_view s = text;
  // A leading '+' is allowed but '-' is not, so "-5" is refused by decimal.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto value = decimal(s, std::numeric_limits<std::size_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  // argv[0] is left out when it exists, so args holds only the user's words.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto problem = flag_with_value(args)) return {std::nullopt, usage_error(*problem)};
  if (non_unicode_argument(args))
    return {std::nullopt, usage_error("arguments other than the repository path must be valid Unicode")};

  bool long_help = false;
  // Only the exact word "--help" picks the long description; "-h" shows the tagline. The
  // description has to be chosen before parsing because CLI11 prints help while it parses.
  for (const auto& a : args) long_help = long_help || a == "--help";

  CLI::App app{long_help ? kLongAbout : kTagline, "veltrin-git"};
  app.set_version_flag("-V,--version", std::string("veltrin-git ") + VELTRIN_VERSION,
                       "Print version");
  app.set_help_flag("-h,--help", "Print help");
  // Zero or one subcommand: a run with no subcommand parses without error and sets no command.
  app.require_subcommand(0, 1);
  app.name(argc > 0 ? platform::path_to_utf8(platform::path_from_utf8(argv[0]).filename()) : "veltrin-git");

  std::string repo;
  // With MultiOptionPolicy::Throw, giving an option twice is a parse error instead of the last
  // value winning.
  app.add_option("-r,--repo", repo, "Path to Git repository (defaults to current directory)")
      ->type_name("REPO")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  bool no_pager = false;
  app.add_flag("--no-pager", no_pager, "Do not pipe long reports (log, diff, conflicts) into a pager")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  // An empty string from a validator means the value is accepted. Because bad text is refused
  // during parsing, the dereferences of parse_port and parse_limit at 1043 and 1045 always have a
  // value. The defaults "5050" and "20" parse as well.
  const auto port_check = CLI::Validator(
      [](std::string& v) { return parse_port(v) ? std::string() : "invalid port '" + v + "' (expected 0 to 65535)"; },
      "");
  const auto limit_check = CLI::Validator(
      [](std::string& v) { return parse_limit(v) ? std::string() : "invalid limit '" + v + "' (expected a whole number)"; },
      "");

  auto* ui = app.add_subcommand("ui", "Launch the visual Web HUD on localhost (default: port 5050)");
  std::string port_text = "5050";
  bool open_flag = false, no_open = false;
  ui->add_option("-p,--port", port_text)->type_name("PORT")->default_str("5050")
      ->check(port_check)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  ui->add_flag("--open", open_flag)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  ui->add_flag("--no-open", no_open, "Serve the HUD without opening a browser")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  auto* status = app.add_subcommand(
      "status", "Print visual repository status (staged, modified, untracked, index summary)");
  auto* log = app.add_subcommand("log", "Display recent commit DAG history");
  std::string limit_text = "20";
  log->add_option("-l,--limit", limit_text)->type_name("LIMIT")->default_str("20")
      ->check(limit_check)->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  auto* diff = app.add_subcommand("diff", "Inspect diff for modified or staged files");
  std::string file;
  bool staged = false;
  auto* file_opt = diff->add_option("-f,--file", file)->type_name("FILE")
                       ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  diff->add_flag("-s,--staged", staged)->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  auto* conflicts = app.add_subcommand("conflicts", "Scan and display active 3-way merge conflicts");
  auto* mcp = app.add_subcommand(
      "mcp", "Start Model Context Protocol (MCP) stdio server for Claude Desktop / Cursor IDE");

  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
  std::vector<std::string> help_topic;
  help->add_option("subcommand", help_topic, "The subcommand whose help to print");

  // With fallthrough, top-level options such as --repo and --no-pager can also be given after the
  // subcommand.
  for (auto* sub : {ui, status, log, diff, conflicts, mcp, help}) sub->fallthrough();

  // CLI11 wants the arguments in reverse order when given as a vector.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive as parse errors with exit code 0. app.exit prints them, and
    // nothing more is done.
    if (e.get_exit_code() == 0) {
      app.exit(e, std::cout, std::cerr);
      return {std::nullopt, 0};
    }
    // An extra word with no subcommand parsed means an unknown word at the top level. When no such
    // word can be found, CLI11's own message is used instead.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && app.get_subcommands().empty()) {
      if (auto word = subcommand_word(args)) {
        std::vector<std::string> names;
        // The empty filter lists every subcommand, `help` included, as possible suggestions.
        for (const auto* sub : app.get_subcommands({})) names.push_back(sub->get_name());
        return {std::nullopt, unknown_subcommand(*word, names)};
      }
    }
    app.exit(e, std::cout, std::cerr);
    return {std::nullopt, 2};
  }

  if (help->parsed()) {
    if (help_topic.empty()) {
      // The program's own help: App::help() would show that of `help`, the
      // subcommand just parsed.
      app.description(kLongAbout);
      std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return {std::nullopt, 0};
    }
    if (help_topic.size() > 1) return {std::nullopt, usage_error("help takes one subcommand")};
    // `help` itself is not in this list, so "help help" is reported as unrecognized.
    for (auto* sub : {ui, status, log, diff, conflicts, mcp}) {
      if (sub->get_name() == help_topic.front()) {
        std::cout << sub->help(app.get_name());
        return {std::nullopt, 0};
      }
    }
    return {std::nullopt, usage_error("unrecognized subcommand '" + help_topic.front() + "'")};
  }

  Cli cli;
  cli.no_pager = no_pager;
  // Checking count as well means `--repo ""` still sets an empty repo path instead of leaving it
  // unset.
  if (!repo.empty() || app.count("--repo")) cli.repo = platform::path_from_utf8(repo);
  // The browser opens unless --no-open was given.
  if (ui->parsed()) cli.command = UiCommand{*parse_port(port_text), !no_open};
  if (status->parsed()) cli.command = StatusCommand{};
  if (log->parsed()) cli.command = LogCommand{*parse_limit(limit_text)};
  if (diff->parsed()) {
    DiffCommand d;
    // The file is set only when -f was given, so an empty value given on purpose is kept apart
    // from no value at all.
    if (file_opt->count()) d.file = file;
    d.staged = staged;
    cli.command = d;
  }
  if (conflicts->parsed()) cli.command = ConflictsCommand{};
  if (mcp->parsed()) cli.command = McpCommand{};
  return {cli, 0};
}

}  // namespace veltrin::cli
