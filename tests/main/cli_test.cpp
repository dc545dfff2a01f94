/*
 * Tests the command-line front end at two levels. parse_command_line, nearest_word, parse_port and
 * parse_limit are called directly, and the built binary is run through run_captured from a
 * temporary folder outside any repository, so every command that needs a repository fails in the
 * same way. Direct results are read through ParseOutcome's cli member, which must be set when
 * parsing succeeds and exposes an optional repo and an optional command; the command holds one
 * struct per subcommand in a variant. Binary runs are judged by exit status (0 success, 1 run-time
 * failure, 2 usage error), by stdout and by what stderr holds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/git_runner.hpp"
#include "main/cli.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::cli {
namespace {

// Builds a C-style argv with a program name in front, since parse_command_line reads it like
// main's argument vector; with that first slot, parse({}) does not treat anything as a subcommand.
ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "veltrin-git");
  // The pointers come from args' strings, so args must not change until the call below returns.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// An empty command line still parses successfully, leaving both the repository and the subcommand
// unset.
TEST(CliParse, NoArgumentsLeavesBothFieldsAbsent) {
  auto out = parse({});
  ASSERT_TRUE(out.cli);
  EXPECT_FALSE(out.cli->repo);
  EXPECT_FALSE(out.cli->command);
}

// A bare subcommand gets its defaults: port 5050 with open on for ui, limit 20 for log, and no
// file and not staged for diff.
TEST(CliParse, ReadsEachSubcommandWithItsDefaults) {
  auto ui = parse({"ui"});
  ASSERT_TRUE(ui.cli);
  const auto& u = std::get<UiCommand>(*ui.cli->command);
  EXPECT_EQ(u.port, 5050);
  EXPECT_TRUE(u.open);  // --open cannot be switched off; only --no-open can

  // std::get throws if the parsed command is of another kind, which fails the test just as a
  // failed EXPECT would.
  EXPECT_EQ(std::get<LogCommand>(*parse({"log"}).cli->command).limit, 20u);
  auto diff = std::get<DiffCommand>(*parse({"diff"}).cli->command);
  EXPECT_FALSE(diff.file);
  EXPECT_FALSE(diff.staged);
  EXPECT_TRUE(std::holds_alternative<StatusCommand>(*parse({"status"}).cli->command));
  EXPECT_TRUE(std::holds_alternative<ConflictsCommand>(*parse({"conflicts"}).cli->command));
  EXPECT_TRUE(std::holds_alternative<McpCommand>(*parse({"mcp"}).cli->command));
}

// --no-open turns open off even after an explicit --open. Numbers are read as decimal with an
// optional plus sign; port 0 and limit 0 are accepted, and the limit reaches the full unsigned
// 64-bit maximum.
TEST(CliParse, ReadsOptionValues) {
  auto u = std::get<UiCommand>(*parse({"ui", "--port", "0", "--open", "--no-open"}).cli->command);
  EXPECT_EQ(u.port, 0);
  EXPECT_FALSE(u.open);
  EXPECT_EQ(std::get<UiCommand>(*parse({"ui", "-p", "010"}).cli->command).port, 10);  // decimal, not octal
  EXPECT_EQ(std::get<UiCommand>(*parse({"ui", "--port=65535"}).cli->command).port, 65535);
  EXPECT_EQ(std::get<LogCommand>(*parse({"log", "-l", "+7"}).cli->command).limit, 7u);
  EXPECT_EQ(std::get<LogCommand>(*parse({"log", "--limit", "0"}).cli->command).limit, 0u);
  EXPECT_EQ(std::get<LogCommand>(*parse({"log", "--limit", "18446744073709551615"}).cli->command).limit,
            18446744073709551615ull);
  // A value that starts with a dash is still taken as the argument of -f rather than as a flag,
  // and an empty file name is kept as given.
  auto d = std::get<DiffCommand>(*parse({"diff", "-f", "-dash.txt", "-s"}).cli->command);
  EXPECT_EQ(d.file, "-dash.txt");
  EXPECT_TRUE(d.staged);
  EXPECT_EQ(std::get<DiffCommand>(*parse({"diff", "--file", ""}).cli->command).file, "");
}

// --repo is global: it may come before or after the subcommand, -r is its short form, and it may
// stand alone with no subcommand.
TEST(CliParse, RepoIsAcceptedBeforeOrAfterTheSubcommand) {
  EXPECT_EQ(*parse({"--repo", "/x", "status"}).cli->repo, "/x");
  EXPECT_EQ(*parse({"status", "--repo", "/y"}).cli->repo, "/y");
  EXPECT_EQ(*parse({"-r", "rel", "log", "-l", "3"}).cli->repo, "rel");
  EXPECT_EQ(*parse({"--repo", "/z"}).cli->repo, "/z");
  EXPECT_FALSE(parse({"--repo", "/z"}).cli->command);
}

// --no-pager is global like --repo and is accepted anywhere, even among a subcommand's own
// options. It takes no value, so a --repo that follows it still gets its own argument.
TEST(CliParse, NoPagerIsAGlobalFlagBeforeOrAfterTheSubcommand) {
  struct Case {
    std::vector<std::string> args;
    bool no_pager;
  };
  const std::vector<Case> cases = {
      {{"log"}, false},
      {{"--no-pager", "log"}, true},
      {{"log", "--no-pager"}, true},
      {{"diff", "--staged", "--no-pager", "--repo", "/r"}, true},
      {{"--no-pager"}, true},
  };
  // Each failure message names the case by its first argument.
  for (const auto& c : cases) {
    auto out = parse(c.args);
    ASSERT_TRUE(out.cli) << c.args.front();
    EXPECT_EQ(out.cli->no_pager, c.no_pager) << c.args.front();
  }
  EXPECT_EQ(*parse({"log", "--no-pager", "--repo", "/r"}).cli->repo, "/r");
}

// A suggestion is made only within a small edit distance. An adjacent swap counts as one edit
// (stauts, statsu, mpc), and missing letters at the end are allowed (stat, dif, conflict).
// Unrelated words get nothing, and so does a single letter such as u, even though it is one edit
// away from ui.
TEST(Suggestion, NearestSubcommandOnlyWhenClose) {
  const std::vector<std::string> names = {"ui", "status", "log", "diff", "conflicts", "mcp", "help"};
  struct Case {
    const char* typed;
    std::optional<std::string> suggested;
  };
  const std::vector<Case> cases = {
      {"stauts", "status"},  // neighbours swapped: one edit
      {"stat", "status"},
      {"statsu", "status"},
      {"lgo", "log"},
      {"dif", "diff"},
      {"conflict", "conflicts"},
      {"mpc", "mcp"},
      {"hlep", "help"},
      {"bogus", std::nullopt},
      {"x", std::nullopt},
      {"u", std::nullopt},
      {"commit", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_word(c.typed, names), c.suggested) << c.typed;
}

// parse_port accepts decimal digits with one optional sign in the range 0 to 65535: -0 reads as 0
// and +80 as 80, while hex, exponents, surrounding spaces, a lone sign and overlong digits are
// refused. parse_limit refuses any minus sign, -0 included, and 18446744073709551616 is one past
// the unsigned 64-bit maximum.
TEST(StrictNumbers, PortAndLimitRefuseSurprises) {
  for (const char* bad : {"65536", "-1", "0x10", "1e3", "", " 80", "80 ", "99999999999999999999999", "+", "-"})
    EXPECT_FALSE(parse_port(bad)) << bad;
  EXPECT_EQ(parse_port("-0"), 0);
  EXPECT_EQ(parse_port("+80"), 80);
  for (const char* bad : {"-5", "-0", "1.5", "ten", "", "18446744073709551616", "0x1", "+"})
    EXPECT_FALSE(parse_limit(bad)) << bad;
}

// In the loop below, a case with status 1 and no err_has also needs stderr to equal kNotRepo
// exactly, and a case with status 2 and no err_has must print no spelling suggestion.
struct BinaryCase {
  std::vector<std::string> args;
  int status;
  std::string out;   // exact stdout when not "*"
  bool err_empty;    // stderr must be empty
  std::string err_has = "";  // a text stderr must hold, when not empty
};

// The real binary, run from a folder that is not inside any repository.
TEST(CliBinary, ExitStatusesAndStreams) {
  // Running outside every repository makes each command that needs one exit with 1 and print the
  // same not-a-repository line.
  testing::TempDir outside;
  const std::string kNotRepo = "Error: Not a git repository (or any parent up to mount root)\n";
  // mcp words its failure differently and names the folder it searched from. That folder is
  // canonicalised so the expected text matches even when the temporary path passes through a
  // symbolic link.
  const std::string kMcpNotRepo = "Error: Not a git repository (or any parent up to mount root): searched from " +
                                  testing::path_text(std::filesystem::canonical(outside.path())) +
                                  "; pass --repo PATH to name the repository\n";
  // The usage errors cover a switch or option given twice, a value attached with = to a plain
  // switch, an option belonging to another subcommand, a missing or out-of-range value, --repo
  // given twice and an unknown help topic. Only a mistyped subcommand gets a "did you mean" hint.
  std::vector<BinaryCase> cases = {
      {{"-V"}, 0, "veltrin-git 1.0.0\n", true},
      {{"--version"}, 0, "veltrin-git 1.0.0\n", true},
      {{"--help"}, 0, "*", true},
      {{"-h"}, 0, "*", true},
      {{"help"}, 0, "*", true},
      {{"help", "diff"}, 0, "*", true},
      {{"help", "--no-pager"}, 0, "*", true},
      {{"stauts"}, 2, "", false, "did you mean `status`?"},
      {{"--repo", "x", "lgo", "-l", "2"}, 2, "", false, "did you mean `log`?"},
      {{"--no-pager", "--no-pager", "log"}, 2, "", false},
      {{"log", "--no-pager=yes"}, 2, "", false},
      {{"status", "--help"}, 0, "*", true},
      {{"bogus"}, 2, "", false},
      {{"--bogus"}, 2, "", false},
      {{"status", "--limit", "3"}, 2, "", false},
      {{"ui", "--port", "65536"}, 2, "", false},
      {{"ui", "--port", "-1"}, 2, "", false},
      {{"ui", "--port", "0x50"}, 2, "", false},
      {{"ui", "--port"}, 2, "", false},
      {{"ui", "--port", "1", "--port", "2"}, 2, "", false},
      {{"ui", "--open=false"}, 2, "", false},
      {{"ui", "--open", "--open"}, 2, "", false},
      {{"diff", "--staged=true"}, 2, "", false},
      {{"diff", "-s", "-s"}, 2, "", false},
      {{"diff", "--file"}, 2, "", false},
      {{"log", "--limit", "-5"}, 2, "", false},
      {{"log", "--limit", "ten"}, 2, "", false},
      {{"log", "--limit", "99999999999999999999"}, 2, "", false},
      {{"--repo", "a", "status", "--repo", "b"}, 2, "", false},
      {{"help", "nosuch"}, 2, "", false},
      {{"status"}, 1, "", false},
      {{"log"}, 1, "", false},
      {{"diff"}, 1, "", false},
      {{"conflicts"}, 1, "", false},
      {{"mcp"}, 1, "", false, kMcpNotRepo},
      {{"--no-pager", "log"}, 1, "", false},
  };
#ifndef _WIN32  // Windows arguments are UTF-16: no argument can be invalid UTF-8
  // Byte 0xFF never occurs in UTF-8, so this argument is refused as a usage error with exit status
  // 2 rather than reaching the repository lookup.
  cases.push_back({{"diff", "--file", "caf\xFF"}, 2, "", false});
#endif
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // Each case runs in a separate process with the temporary folder as its working directory. The
    // ASSERT stops the test only when the process could not be started at all.
    auto run = engine::run_captured(veltrin::testing::veltrin_binary(), c.args, outside.path());
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, c.status) << shown << "\nstderr: " << run->err;
    if (c.out != "*") {
      EXPECT_EQ(run->out, c.out) << shown;
    } else {
      EXPECT_FALSE(run->out.empty()) << shown;
    }
    EXPECT_EQ(run->err.empty(), c.err_empty) << shown << "\nstderr: " << run->err;
    // When a case names a substring for stderr, that check takes the place of the exact
    // not-a-repository comparison.
    if (!c.err_has.empty()) {
      EXPECT_NE(run->err.find(c.err_has), std::string::npos) << shown << "\nstderr: " << run->err;
    } else if (c.status == 1) {
      EXPECT_EQ(run->err, kNotRepo) << shown;
    }
    if (c.status == 2 && c.err_has.empty()) {
      EXPECT_EQ(run->err.find("did you mean"), std::string::npos) << shown << "\nstderr: " << run->err;
    }
  }
}

// help with no topic must print exactly what --help prints. The description of help's own topic
// argument must not appear, because that text would mean help had printed its own usage instead.
TEST(CliBinary, HelpAloneIsTheProgramsHelp) {
  testing::TempDir outside;
  auto help = engine::run_captured(veltrin::testing::veltrin_binary(), {"help"}, outside.path());
  auto long_help = engine::run_captured(veltrin::testing::veltrin_binary(), {"--help"}, outside.path());
  ASSERT_TRUE(help && long_help);
  EXPECT_EQ(help->exit_code, 0);
  EXPECT_EQ(help->out, long_help->out);
  for (const char* text : {"status", "conflicts", "--repo", "--no-pager"})
    EXPECT_NE(help->out.find(text), std::string::npos) << text;
  EXPECT_EQ(help->out.find("The subcommand whose help to print"), std::string::npos) << help->out;
}

// --help carries the full program description, while -h starts with the program-name line. Both
// list each subcommand's one-line summary, and per-subcommand help shows its options and defaults,
// such as LIMIT=20 for log.
TEST(CliBinary, HelpTextsNameTheCommands) {
  testing::TempDir outside;
  auto long_help = engine::run_captured(veltrin::testing::veltrin_binary(), {"--help"}, outside.path());
  EXPECT_NE(long_help->out.find("Sub-millisecond Git DAG Engine, Zero-Copy Index Inspector, 3-Way Merge "
                                "Resolver, Web HUD & Model Context Protocol (MCP) Server"),
            std::string::npos);
  auto short_help = engine::run_captured(veltrin::testing::veltrin_binary(), {"-h"}, outside.path());
  // rfind with a start position of 0 can only match at the front, so this is a prefix test.
  EXPECT_EQ(short_help->out.rfind("Veltrin - ", 0), 0u);
  for (const char* text :
       {"Path to Git repository (defaults to current directory)",
        "Print visual repository status (staged, modified, untracked, index summary)",
        "Display recent commit DAG history", "Inspect diff for modified or staged files",
        "Scan and display active 3-way merge conflicts",
        "Start Model Context Protocol (MCP) stdio server for Claude Desktop / Cursor IDE",
        "(default: port 5050)"})
    EXPECT_NE(short_help->out.find(text), std::string::npos) << text;
  auto diff_help = engine::run_captured(veltrin::testing::veltrin_binary(), {"help", "diff"}, outside.path());
  EXPECT_NE(diff_help->out.find("--file FILE"), std::string::npos);
  EXPECT_NE(diff_help->out.find("--staged"), std::string::npos);
  auto log_help = engine::run_captured(veltrin::testing::veltrin_binary(), {"log", "-h"}, outside.path());
  EXPECT_NE(log_help->out.find("LIMIT=20"), std::string::npos) << log_help->out;
}

// --repo may name a file inside a work tree and still resolves to that repository; the only check
// is that the not-a-repository error does not appear.
TEST(CliBinary, RepoMayNameAFileInsideTheRepository) {
  testing::TempRepo repo;
  repo.write("dir/file.txt", "x");
  testing::TempDir outside;
  // `mcp` resolves the repository first and then reads its (empty) stdin.
  auto run = engine::run_captured(veltrin::testing::veltrin_binary(), {"mcp", "--repo", (repo.path() / "dir/file.txt").string()},
                                  outside.path());
  ASSERT_TRUE(run);
  EXPECT_NE(run->err, "Error: Not a git repository (or any parent up to mount root)\n");
}

}  // namespace
}  // namespace veltrin::cli
