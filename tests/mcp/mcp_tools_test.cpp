/*
 * Drives the MCP tool handler one JSON-RPC tools/call line at a time against a temporary git
 * repository, and checks both the exact reply and the repository afterwards. call_line builds the
 * request and answer_to passes it to handle_mcp_line with a new RepoEngine. The single reply line
 * is then parsed into an Answer, whose accessors pull out the result text or the error code and
 * message. Most cases are tables run in a loop under SCOPED_TRACE, which separate argument-type
 * refusals (JSON-RPC -32602) from failures reported by git or the engine (-32603). Refused calls
 * are checked to leave the index, HEAD or the conflicted file unchanged. stdout_during swaps
 * descriptor 1 for a pipe so the tests can prove that git's own output never reaches the protocol
 * channel.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "engine/conflicts.hpp"
#include "engine/records.hpp"
#include "engine/status.hpp"
#include "mcp/mcp_server.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::mcp {
namespace {

using nlohmann::json;
using veltrin::testing::TempRepo;

// The answer to one tools/call line, as the host would see it.
struct Answer {
  // The raw reply text is kept so that wire tests can compare it byte for byte and failure
  // messages can print it.
  std::string line;
  json value;

  // Success is judged only by the presence of a result member. A default Answer holds a null
  // value, so ok() is false for it too.
  bool ok() const { return value.contains("result"); }
  // Each accessor uses at(), so a reply of the wrong shape throws and fails the test instead of
  // yielding a default value.
  std::string text() const { return value.at("result").at("content").at(0).at("text").get<std::string>(); }
  int code() const { return value.at("error").at("code").get<int>(); }
  std::string message() const { return value.at("error").at("message").get<std::string>(); }
};

// The arguments value is sent exactly as given, so arrays, strings and null can reach the server
// to exercise its refusals. dump() with no indent keeps the request on one line.
std::string call_line(int id, std::string_view name, const json& arguments) {
  json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}};
  request["params"] = {{"name", name}, {"arguments", arguments}};
  return request.dump();
}

// The answer to one request line.
Answer answer_to(const TempRepo& repo, const std::string& request) {
  // A new RepoEngine is built for every call, so no engine state carries over between calls.
  // nullopt means the server sent no reply, as it does for a notification.
  auto line = handle_mcp_line(request, engine::RepoEngine{repo.path()});
  // A missing reply is recorded as a non-fatal failure, and the returned empty Answer makes ok()
  // false while its accessors throw.
  if (!line) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  // json::parse throws on a reply that is not JSON, which also fails the test.
  return {*line, json::parse(*line)};
}

// The default arguments value is an empty object and the default id is 1. The wire-line
// expectations below are written against these ids.
Answer call(const TempRepo& repo, std::string_view name, const json& arguments = json::object(), int id = 1) {
  return answer_to(repo, call_line(id, name, arguments));
}

// A repository with one commit of a.txt and b.txt.
struct Fixture : ::testing::Test {
  TempRepo repo;
  // The tree starts clean with one commit, so later writes show up as unstaged changes and HEAD
  // exists for rev-parse.
  void SetUp() override {
    repo.write("a.txt", "a1\n");
    repo.write("b.txt", "b1\n");
    repo.commit_all("first");
  }
  // The output lists each path whose staged content differs from HEAD, one per line with a
  // trailing newline. An empty string means nothing is staged.
  std::string staged_names() const { return repo.git({"diff", "--cached", "--name-only"}); }
  // HEAD is read before and after the failing calls to prove that no commit was made.
  std::string head() const { return repo.git({"rev-parse", "HEAD"}); }
};

using McpStatusTool = Fixture;

// The tool's text must equal the engine's own indented to_json for the same status, so the tool
// adds no wrapping of its own.
TEST_F(McpStatusTool, AnswersTheStatusRecordAsIndentedJson) {
  repo.write("a.txt", "a2\n");
  repo.write("new.txt", "n\n");
  auto answer = call(repo, "git_status");
  ASSERT_TRUE(answer.ok()) << answer.line;
  EXPECT_EQ(answer.value["result"]["content"][0]["type"], "text");
  EXPECT_EQ(answer.value["result"]["content"].size(), 1u);
  // The status is read again here; nothing changes the tree between the call and this read, so
  // both see the same state.
  auto status = engine::get_status(engine::RepoEngine{repo.path()});
  ASSERT_TRUE(status);
  EXPECT_EQ(answer.text(), engine::to_json(*status, engine::JsonLayout::Indented));
  auto record = json::parse(answer.text());
  EXPECT_EQ(record["current_branch"], "main");
  EXPECT_EQ(record["unstaged"][0]["path"], "a.txt");
  EXPECT_EQ(record["untracked"], json::array({"new.txt"}));
  // The 16 characters are the brace, a newline, two spaces of indent and the "root_dir" key with
  // its colon and space. This pins both the indentation and the key order.
  EXPECT_EQ(answer.text().substr(0, 16), "{\n  \"root_dir\": ");
}

using McpLogTool = Fixture;

constexpr char kBadLimit[] = "Invalid limit: must be a non-negative integer";
constexpr char kBadArguments[] = "Invalid arguments: must be an object";

// With 22 empty commits on top of the first, the repository holds 23. The default of 20 is
// therefore visibly a cap, and the newest commit, c21, must come first.
TEST_F(McpLogTool, LimitDefaultsToTwentyAcceptsDigitStringsAndRefusesOtherTypes) {
  for (int i = 0; i < 22; ++i) repo.git({"commit", "-q", "--allow-empty", "-m", "c" + std::to_string(i)});
  struct Case {
    const char* name;
    json arguments;
    std::size_t commits;
    const char* refusal = nullptr;  // -32602 with this message instead
  };
  // Only non-negative JSON integers and strings made purely of digits pass. 5.0 and 1e2 are parsed
  // from text as floating-point numbers, so they are refused even though their values are whole.
  const std::vector<Case> cases = {
      {"absent", json::object(), 20},
      {"3", {{"limit", 3}}, 3},
      {"0", {{"limit", 0}}, 0},
      {"digits as a string", {{"limit", "3"}}, 3},
      {"negative", {{"limit", -5}}, 0, kBadLimit},
      {"fraction", {{"limit", 2.5}}, 0, kBadLimit},
      {"5.0", json::parse(R"({"limit":5.0})"), 0, kBadLimit},
      {"1e2 (a float)", json::parse(R"({"limit":1e2})"), 0, kBadLimit},
      {"string with a sign", {{"limit", "+3"}}, 0, kBadLimit},
      {"string with space", {{"limit", " 3"}}, 0, kBadLimit},
      {"boolean", {{"limit", true}}, 0, kBadLimit},
      {"null", {{"limit", nullptr}}, 0, kBadLimit},
      {"arguments not an object", json::array({3}), 0, kBadArguments},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(repo, "git_log", c.arguments);
    // A refusal case expects the -32602 code and the exact message, and then skips the commit
    // checks.
    if (c.refusal != nullptr) {
      ASSERT_FALSE(answer.ok()) << answer.line;
      EXPECT_EQ(answer.code(), -32602);
      EXPECT_EQ(answer.message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.line;
    auto commits = json::parse(answer.text());
    EXPECT_EQ(commits.size(), c.commits);
    // The order is checked only when commits are expected at all.
    if (c.commits > 0) {
      EXPECT_EQ(commits[0]["message"], "c21");
    }
  }
  // A limit of 0 yields the literal text [], with no indentation.
  EXPECT_EQ(call(repo, "git_log", {{"limit", 0}}).text(), "[]");
}

using McpDiffTool = Fixture;

// a.txt is changed only in the work tree and b.txt only in the index. The work-tree diff therefore
// shows +a2 alone, the staged diff shows +b2 alone, and a staged diff of a.txt shows neither.
TEST_F(McpDiffTool, ReadsFileAndStagedFlagOnlyWhenWellTyped) {
  repo.write("a.txt", "a2\n");
  repo.write("b.txt", "b2\n");
  repo.git({"add", "b.txt"});
  struct Case {
    const char* name;
    json arguments;
    bool has_a;
    bool has_b;
    const char* refusal = nullptr;  // -32602 with this message instead
  };
  const std::vector<Case> cases = {
      {"work tree", json::object(), true, false},
      {"staged", {{"staged", true}}, false, true},
      {"one file", {{"file", "a.txt"}}, true, false},
      {"staged, other file", {{"file", "a.txt"}, {"staged", true}}, false, false},
      {"staged as the string true", {{"staged", "true"}}, false, false, "Invalid staged: must be a boolean"},
      {"staged null", {{"staged", nullptr}}, false, false, "Invalid staged: must be a boolean"},
      {"file not a string", {{"file", 1}}, false, false, "Invalid file: must be a string"},
      {"file an array", {{"file", json::array({"a.txt"})}}, false, false, "Invalid file: must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(repo, "git_diff", c.arguments);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(answer.ok()) << answer.line;
      EXPECT_EQ(answer.code(), -32602);
      EXPECT_EQ(answer.message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.line;
    // Each flag is checked in both directions, so an unwanted hunk fails just as a missing one
    // does.
    EXPECT_EQ(answer.text().find("+a2") != std::string::npos, c.has_a);
    EXPECT_EQ(answer.text().find("+b2") != std::string::npos, c.has_b);
  }
  // An empty path is still a path, and git's refusal of it is the answer.
  auto empty = call(repo, "git_diff", {{"file", ""}});
  ASSERT_FALSE(empty.ok());
  // rfind with position 0 tests whether the message starts with the prefix, because git's message
  // continues after it.
  EXPECT_EQ(empty.code(), -32603);
  EXPECT_EQ(empty.message().rfind("Diff error: fatal: empty string is not a valid pathspec.", 0), 0u) << empty.line;
}

// Captures whatever reaches our own standard output during `fn`.
template <class Fn>
std::string stdout_during(Fn&& fn) {
  // Anything already buffered is flushed first, so that it goes to the real stdout rather than
  // into the capture.
  std::fflush(stdout);
  // fds[0] is the read end and fds[1] is the write end.
  int fds[2];
#ifdef _WIN32
  // Large enough for everything written; all writers are gone before the read.
  if (::_pipe(fds, 1 << 20, _O_BINARY) != 0) return "<pipe failed>";
#else
  if (::pipe(fds) != 0) return "<pipe failed>";
#endif
  // After dup2, descriptor 1 is the pipe. Closing fds[1] leaves fd 1 as this process's only write
  // end, so once fd 1 is restored the read sees end-of-file.
  int saved = ::dup(1);
  ::dup2(fds[1], 1);
  ::close(fds[1]);
  // Child processes started inside fn inherit descriptor 1, which is why git's output would land
  // in the pipe.
  fn();
  // stdio buffers are flushed into the pipe before the original stdout is put back.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
#ifndef _WIN32
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
#endif
  std::string got;
  char buf[4096];
  // The loop stops at 0 (end of file) or at -1, which on POSIX also covers a non-blocking read
  // that finds no more data. Either way, whatever was written is returned.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return got;
}

using McpStageTools = Fixture;

// The expected lines have no spaces and their keys in alphabetical order, so the whole reply is
// pinned, including the echoed id 5.
TEST_F(McpStageTools, StageAnswersTheWireLines) {
  repo.write("a.txt", "a2\n");
  EXPECT_EQ(call(repo, "git_stage", {{"file", "a.txt"}}, 5).line,
            R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"Successfully staged: a.txt","type":"text"}]}})");
  EXPECT_EQ(staged_names(), "a.txt\n");
  // A path that does not exist fails inside git and comes back as -32603 with a fixed message.
  EXPECT_EQ(call(repo, "git_stage", {{"file", "missing.txt"}}, 5).line,
            R"({"error":{"code":-32603,"message":"Stage error: git add failed"},"id":5,"jsonrpc":"2.0"})");
}

// Whether the file member is missing or the arguments are missing altogether, the tool stages ".",
// which picks up the untracked new.txt as well.
TEST_F(McpStageTools, StageDefaultsToTheWholeTree) {
  struct Case {
    const char* name;
    std::string request;
  };
  for (const auto& c : std::vector<Case>{
           {"file absent", call_line(1, "git_stage", json::object())},
           {"arguments absent", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"git_stage"}})"}}) {
    SCOPED_TRACE(c.name);
    // Unstaging everything first gives each case an empty index to start from.
    repo.git({"reset", "-q"});
    repo.write("a.txt", "a2\n");
    repo.write("new.txt", "n\n");
    auto answer = answer_to(repo, c.request);
    ASSERT_TRUE(answer.ok()) << answer.line;
    EXPECT_EQ(answer.text(), "Successfully staged: .");
    EXPECT_EQ(staged_names(), "a.txt\nnew.txt\n");
  }
}

// A present member of the wrong type used to fall back to the default, so
// {"file":7} staged the whole tree, untracked secrets included.
TEST_F(McpStageTools, MistypedFileOrArgumentsAreRefusedAndNothingIsStaged) {
  // .env is untracked and a.txt is modified, so any fall back to staging the whole tree would make
  // both appear in staged_names.
  repo.write("a.txt", "a2\n");
  repo.write(".env", "TOKEN=secret\n");
  struct Case {
    const char* tool;
    json arguments;
    const char* message;
  };
  const char* bad_file = "Invalid file: must be a string";
  const std::vector<Case> cases = {
      {"git_stage", {{"file", 7}}, bad_file},
      {"git_stage", {{"file", nullptr}}, bad_file},
      {"git_stage", {{"file", json::array({"a"})}}, bad_file},
      {"git_stage", {{"file", json::object()}}, bad_file},
      {"git_stage", json::array({"a.txt"}), kBadArguments},
      {"git_stage", "a.txt", kBadArguments},
      {"git_stage", nullptr, kBadArguments},
      {"git_unstage", {{"file", 7}}, bad_file},
      {"git_unstage", json::array(), kBadArguments},
      {"git_resolve_conflict", {{"file", 1}}, bad_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    auto answer = call(repo, c.tool, c.arguments);
    // The whole line is compared, so each refusal must carry id 1 and code -32602 with no result
    // member.
    EXPECT_EQ(answer.line, R"({"error":{"code":-32602,"message":")" + std::string(c.message) +
                               R"("},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(staged_names(), "");
  }
}

// If the name were read as git add's -n (dry run), nothing would be staged and staged_names would
// stay empty.
TEST_F(McpStageTools, PathWithLeadingHyphenIsAFileNotAnOption) {
  repo.write("-n", "dash\n");
  auto answer = call(repo, "git_stage", {{"file", "-n"}});
  ASSERT_TRUE(answer.ok()) << answer.line;
  EXPECT_EQ(answer.text(), "Successfully staged: -n");
  EXPECT_EQ(staged_names(), "-n\n");
}

TEST_F(McpStageTools, UnstageTakesThePathAndGitPrintsNothingOnOurStdout) {
  repo.write("a.txt", "a2\n");
  repo.write("b.txt", "b2\n");
  repo.git({"add", "a.txt", "b.txt"});
  Answer answer;
  // git reset lists the paths still modified on its stdout; that must not
  // land on ours, which carries the protocol.
  EXPECT_EQ(stdout_during([&] { answer = call(repo, "git_unstage", {{"file", "a.txt"}}); }), "");
  ASSERT_TRUE(answer.ok()) << answer.line;
  EXPECT_EQ(answer.text(), "Successfully unstaged: a.txt");
  EXPECT_EQ(staged_names(), "b.txt\n");
  // Staging is checked the same way, so neither direction may write to this process's stdout.
  EXPECT_EQ(stdout_during([&] { answer = call(repo, "git_stage", {{"file", "a.txt"}}); }), "");
  EXPECT_EQ(staged_names(), "a.txt\nb.txt\n");
}

// With no file, an empty pathspec reaches git. Its refusal comes back as -32603 and the index is
// left as it was.
TEST_F(McpStageTools, UnstageWithoutFileReportsWhatGitSays) {
  repo.write("a.txt", "a2\n");
  repo.git({"add", "a.txt"});
  auto answer = call(repo, "git_unstage");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.code(), -32603);
  EXPECT_EQ(answer.message(),
            "Unstage error: fatal: empty string is not a valid pathspec. please use . instead if you meant to "
            "match all paths");
  EXPECT_EQ(staged_names(), "a.txt\n");
}

using McpCommitTool = Fixture;

// These refusals happen before git runs. A missing or empty message, a mistyped message and
// non-object arguments all answer -32602, and HEAD does not move.
TEST_F(McpCommitTool, RefusesMissingOrEmptyMessageWithoutCommitting) {
  repo.write("a.txt", "a2\n");
  repo.git({"add", "a.txt"});
  const std::string before = head();
  const std::string empty = "Commit message cannot be empty", mistyped = "Invalid message: must be a string";
  for (const auto& [arguments, message] : std::vector<std::pair<json, std::string>>{
           {json::object(), empty},
           {json{{"message", ""}}, empty},
           {json{{"message", 5}}, mistyped},
           {json{{"message", nullptr}}, mistyped},
           {json::array({"msg"}), kBadArguments}}) {
    SCOPED_TRACE(arguments.dump());
    auto answer = call(repo, "git_commit", arguments, 6);
    EXPECT_EQ(answer.line,
              R"({"error":{"code":-32602,"message":")" + message + R"("},"id":6,"jsonrpc":"2.0"})");
  }
  EXPECT_EQ(head(), before);
}

TEST_F(McpCommitTool, CommitsAndAnswersGitsReport) {
  repo.write("a.txt", "a2\n");
  repo.git({"add", "a.txt"});
  auto answer = call(repo, "git_commit", {{"message", "second\n\nbody"}});
  ASSERT_TRUE(answer.ok()) << answer.line;
  // The text must start with git's summary line for the new commit on main.
  EXPECT_EQ(answer.text().rfind("[main ", 0), 0u) << answer.text();
  // The %B format prints the message with its own trailing newline, and the log adds one more.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "second\n\nbody\n\n");
}

TEST_F(McpCommitTool, BlankMessageAndEmptyIndexReachGitAndComeBackAsCommitErrors) {
  const std::string before = head();
  repo.write("a.txt", "a2\n");
  repo.git({"add", "a.txt"});
  // A message of spaces is not refused here; git itself refuses it.
  auto blank = call(repo, "git_commit", {{"message", " "}});
  EXPECT_EQ(blank.code(), -32603);
  EXPECT_EQ(blank.message(), "Commit error: Commit failed: Aborting commit due to empty commit message.\n");
  repo.git({"reset", "-q"});
  // Nothing staged: git explains on its stdout, so nothing follows the prefix.
  auto nothing = call(repo, "git_commit", {{"message", "again"}});
  EXPECT_EQ(nothing.code(), -32603);
  EXPECT_EQ(nothing.message(), "Commit error: Commit failed: ");
  // Neither failed call may have moved HEAD from the commit before the edits.
  EXPECT_EQ(head(), before);
}

// Two conflict regions in c.txt, from a real merge.
struct McpConflictTools : ::testing::Test {
  TempRepo repo;
  // This holds the file exactly as the merge left it. The refusal tests compare against it to
  // prove that nothing was written.
  std::string merged;
  void SetUp() override {
    repo.write("other.txt", "x\n");
    repo.commit_all("init");
    repo.make_conflict("c.txt", "1\n2\n3\n4\n5\n6\n7\n", "A\n2\n3\n4\n5\n6\nG\n", "a\n2\n3\n4\n5\n6\ng\n");
    merged = repo.read("c.txt");
  }
  Answer resolve(const json& arguments) { return call(repo, "git_resolve_conflict", arguments); }
};

// The conflict listing is indented JSON with one entry per file and one entry per chunk. A
// repository with no conflicts answers the literal [].
TEST_F(McpConflictTools, ConflictsListsTheChunksAndAnEmptyArrayWhenClean) {
  auto answer = call(repo, "git_conflicts");
  ASSERT_TRUE(answer.ok()) << answer.line;
  auto files = json::parse(answer.text());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["file_path"], "c.txt");
  ASSERT_EQ(files[0]["chunks"].size(), 2u);
  EXPECT_EQ(files[0]["chunks"][0]["ours_content"], "A");
  EXPECT_EQ(files[0]["chunks"][0]["theirs_content"], "a");
  EXPECT_EQ(files[0]["chunks"][1]["theirs_label"], "feature");
  EXPECT_EQ(answer.text().substr(0, 8), "[\n  {\n  ");

  TempRepo clean;
  clean.write("a.txt", "a\n");
  clean.commit_all("one");
  EXPECT_EQ(call(clean, "git_conflicts").text(), "[]");
}

// Only the first region is replaced, by the ours line A. The second region keeps its markers.
TEST_F(McpConflictTools, ResolveDefaultsToChunkOneOurs) {
  auto answer = resolve({{"file", "c.txt"}});
  ASSERT_TRUE(answer.ok()) << answer.line;
  EXPECT_EQ(answer.text(), "Successfully resolved conflict in 'c.txt' chunk 1 using 'ours'");
  const std::string now = repo.read("c.txt");
  EXPECT_EQ(now.rfind("A\n2\n3\n4\n5\n6\n<<<<<<< ours_2\nG\n=======\ng\n>>>>>>> theirs_2", 0), 0u) << now;
}

// chunk_id is accepted as a digit string and as an integer. Once chunk 2 is resolved, the
// remaining region is chunk 1. Taking both sides there gives A then a, and the file has no
// conflicts left.
TEST_F(McpConflictTools, ResolveReadsChunkIdFromDigitsAndTakesEachChoice) {
  auto answer = resolve({{"file", "c.txt"}, {"chunk_id", "2"}, {"choice", "theirs"}});
  ASSERT_TRUE(answer.ok()) << answer.line;
  EXPECT_EQ(answer.text(), "Successfully resolved conflict in 'c.txt' chunk 2 using 'theirs'");
  answer = resolve({{"file", "c.txt"}, {"chunk_id", 1}, {"choice", "both"}});
  ASSERT_TRUE(answer.ok()) << answer.line;
  EXPECT_EQ(repo.read("c.txt"), "A\na\n2\n3\n4\n5\n6\ng\n");
  EXPECT_EQ(call(repo, "git_conflicts").text(), "[]");
}

// These are type refusals (-32602) that come before any file access. chunk_id must be a positive
// integer or digit string, so "0" and a 20-digit string that overflows are refused. A choice that
// is not a string answers with the engine's kInvalidChoice message.
TEST_F(McpConflictTools, MistypedChunkIdOrChoiceIsRefusedAndTheFileUntouched) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  const std::string bad_id = "Invalid chunk_id: must be a positive integer";
  const std::vector<Case> cases = {
      {"chunk_id 0", {{"file", "c.txt"}, {"chunk_id", 0}}, bad_id},
      {"chunk_id -1", {{"file", "c.txt"}, {"chunk_id", -1}}, bad_id},
      {"chunk_id 1.5", {{"file", "c.txt"}, {"chunk_id", 1.5}}, bad_id},
      {"chunk_id 1.0", json::parse(R"({"file":"c.txt","chunk_id":1.0})"), bad_id},
      {"chunk_id true", {{"file", "c.txt"}, {"chunk_id", true}}, bad_id},
      {"chunk_id null", {{"file", "c.txt"}, {"chunk_id", nullptr}}, bad_id},
      {"chunk_id words", {{"file", "c.txt"}, {"chunk_id", "one"}}, bad_id},
      {"chunk_id \"0\"", {{"file", "c.txt"}, {"chunk_id", "0"}}, bad_id},
      {"chunk_id too big as digits", {{"file", "c.txt"}, {"chunk_id", "99999999999999999999"}}, bad_id},
      {"choice a number", {{"file", "c.txt"}, {"choice", 1}}, engine::kInvalidChoice},
      {"choice null", {{"file", "c.txt"}, {"choice", nullptr}}, engine::kInvalidChoice},
      {"choice an array", {{"file", "c.txt"}, {"choice", json::array({"ours"})}}, engine::kInvalidChoice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = resolve(c.arguments);
    ASSERT_FALSE(answer.ok()) << answer.line;
    EXPECT_EQ(answer.code(), -32602);
    EXPECT_EQ(answer.message(), c.message);
    EXPECT_EQ(repo.read("c.txt"), merged);
  }
}

// These arguments pass the type checks but are refused by the resolver. They answer -32603 with a
// fixed prefix, for example a string choice in the wrong case or a chunk number past the last one.
TEST_F(McpConflictTools, ResolverRefusalsAreConflictResolutionErrors) {
  repo.write("outside-probe.txt", "keep\n");
  struct Case {
    const char* name;
    json arguments;
    std::optional<std::string> message;  // nullopt: only the prefix is fixed
  };
  const std::vector<Case> cases = {
      {"capitalised choice", {{"file", "c.txt"}, {"choice", "Ours"}},
       std::string("Conflict resolution error: ") + engine::kInvalidChoice},
      {"chunk that does not exist", {{"file", "c.txt"}, {"chunk_id", 99}},
       "Conflict resolution error: Conflict chunk 99 not found in c.txt"},
      {"climbing path", {{"file", "../c.txt"}}, std::nullopt},
      {"absolute path", {{"file", (repo.path() / "c.txt").string()}}, std::nullopt},
      {"no file", json::object(), std::nullopt},
      {"missing file", {{"file", "nope.txt"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = resolve(c.arguments);
    ASSERT_FALSE(answer.ok()) << answer.line;
    EXPECT_EQ(answer.code(), -32603);
    if (c.message) {
      EXPECT_EQ(answer.message(), *c.message);
    }
    // The prefix check applies to every case, including the ones whose full message is also
    // pinned.
    EXPECT_EQ(answer.message().rfind("Conflict resolution error: ", 0), 0u) << answer.message();
    EXPECT_EQ(repo.read("c.txt"), merged);
  }
}

// A request without an id gets no reply, yet the resolution still runs: the file now starts with
// the theirs line a.
TEST_F(McpConflictTools, ToolsCallNotificationStillRunsTheTool) {
  const auto line = R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"git_resolve_conflict","arguments":{"file":"c.txt","choice":"theirs"}}})";
  EXPECT_EQ(handle_mcp_line(line, engine::RepoEngine{repo.path()}), std::nullopt);
  EXPECT_EQ(repo.read("c.txt").rfind("a\n2\n", 0), 0u);
}

// Without git on PATH every engine-backed tool fails; each answers -32603
// with its own prefix and the system's message.
using McpEngineFailures = Fixture;

TEST_F(McpEngineFailures, EachToolAnswersWithItsOwnPrefix) {
  // An unset PATH is saved as an empty string so that it can still be restored.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* tool;
    json arguments;
    const char* prefix;
  };
  const std::vector<Case> cases = {
      {"git_status", json::object(), "Status error: "},
      {"git_log", json::object(), "Log error: "},
      {"git_diff", json::object(), "Diff error: "},
      {"git_stage", {{"file", "a.txt"}}, "Stage error: "},
      {"git_unstage", {{"file", "a.txt"}}, "Unstage error: "},
      {"git_commit", {{"message", "m"}}, "Commit error: "},
      {"git_conflicts", json::object(), "Conflicts query error: "},
  };
  testing::set_env("PATH", testing::path_text(repo.path() / "no-such-bin"));
  std::vector<Answer> answers;
  // Every call is made before PATH is restored, and PATH is restored before any ASSERT in the
  // checking loop can return early and leave it broken.
  for (const auto& c : cases) answers.push_back(call(repo, c.tool, c.arguments));
  testing::set_env("PATH", saved_path);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].tool);
    ASSERT_FALSE(answers[i].ok()) << answers[i].line;
    EXPECT_EQ(answers[i].code(), -32603);
    // Each message is the tool's prefix followed by the system's text for a missing program.
    EXPECT_EQ(answers[i].message(), std::string(cases[i].prefix) + engine::os_message(ENOENT));
  }
}

}  // namespace
}  // namespace veltrin::mcp
