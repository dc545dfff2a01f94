/*
 * Tests the HUD request router. route_hud_request turns a RequestHead (method, target, body) and a
 * RepoEngine rooted in a temporary repository into a HudResponse with status text, content type
 * and body. route_runs_git says whether a request needs git at all, and query_value reads one
 * query parameter. The tests cover which method and target reach which route, the GET reads (page,
 * status, log, diff, commit, head) and the POST actions (stage, unstage, commit, resolve). They
 * also cover how JSON bodies are validated and how git's own error text is passed back. Most tests
 * build their own fixture, so repository state never carries from one test to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "engine/conflicts.hpp"
#include "engine/status.hpp"
#include "support/temp_repo.hpp"
#include "ui/hud_page.hpp"
#include "ui/hud_router.hpp"

namespace veltrin::ui {
namespace {

using testing::TempRepo;

// A new RepoEngine is built for each call, so only the repository on disk links one request to the
// next.
HudResponse route(const TempRepo& repo, std::string method, std::string target, std::string body = "") {
  return route_hud_request(RequestHead{std::move(method), std::move(target), std::move(body)},
                           engine::RepoEngine{repo.path()});
}

// A repository with one commit, so that HEAD exists.
struct Fixture {
  TempRepo repo;
  // One committed file gives HEAD a commit, so status, log and diff have something to compare
  // against.
  Fixture() {
    repo.write("a.txt", "one\n");
    repo.commit_all("first");
  }
};

TEST(HudRoutes, MethodAndTargetPickTheRoute) {
  Fixture f;
  struct Case {
    const char* method;
    const char* target;
    const char* status;
    const char* content_type;
  };
  // The page and status paths must match exactly: a query string, a trailing slash or a different
  // case gives 404. The log and diff routes match by prefix, so "/api/logfoo" and "/api/diffx"
  // still reach them. Methods are case-sensitive, and HEAD, OPTIONS, PUT and a POST to a GET route
  // are not answered.
  const Case cases[] = {
      {"GET", "/", "200 OK", kTextHtml},
      {"GET", "/index.html", "200 OK", kTextHtml},
      {"GET", "/index.html?x=1", "404 Not Found", kTextPlain},
      {"GET", "/api/status", "200 OK", kApplicationJson},
      {"GET", "/api/status?x", "404 Not Found", kTextPlain},
      {"GET", "/api/status/", "404 Not Found", kTextPlain},
      {"GET", "/api/log", "200 OK", kApplicationJson},
      {"GET", "/api/logfoo", "200 OK", kApplicationJson},
      {"GET", "/api/log?limit=1", "200 OK", kApplicationJson},
      {"GET", "/api/diff", "200 OK", kTextPlain},
      {"GET", "/api/diffx", "200 OK", kTextPlain},
      {"GET", "/API/STATUS", "404 Not Found", kTextPlain},
      {"GET", "/favicon.ico", "404 Not Found", kTextPlain},
      {"GET", "/api/stage", "404 Not Found", kTextPlain},
      {"get", "/api/status", "404 Not Found", kTextPlain},
      {"HEAD", "/", "404 Not Found", kTextPlain},
      {"OPTIONS", "/api/status", "404 Not Found", kTextPlain},
      {"POST", "/api/status", "404 Not Found", kTextPlain},
      {"POST", "/api/stage?x", "404 Not Found", kTextPlain},
      {"PUT", "/api/commit", "404 Not Found", kTextPlain},
  };
  for (const auto& c : cases) {
    const auto response = route(f.repo, c.method, c.target);
    EXPECT_EQ(response.status_text, c.status) << c.method << " " << c.target;
    EXPECT_EQ(response.content_type, c.content_type) << c.method << " " << c.target;
    // Every unmatched request gets the same plain text body.
    if (std::string(c.status) == "404 Not Found") {
      EXPECT_EQ(response.body, "Not Found");
    }
  }
}

TEST(HudRoutes, PageCarriesBranchAndRoot) {
  Fixture f;
#ifdef _WIN32  // a loose ref is a file: Windows names cannot hold "<" or ">"
  // The branch name is stored as a loose ref file, so the Windows case uses characters a file name
  // can hold.
  const std::string branch = "feat/'b'&x", escaped = "feat/&#39;b&#39;&amp;x";
#else
  const std::string branch = "feat/<b>&x", escaped = "feat/&lt;b&gt;&amp;x";
#endif
  f.repo.git({"checkout", "-q", "-b", branch});
  const auto response = route(f.repo, "GET", "/");
  // The route adds nothing to the page beyond render_hud_page of the current branch and the root's
  // text form.
  EXPECT_EQ(response.body, render_hud_page(branch, engine::path_to_text(f.repo.path())));
  // The escaped branch appears in the served page.
  EXPECT_NE(response.body.find(escaped), std::string::npos);
}

TEST(HudRoutes, StatusIsTheCompactRecord) {
  Fixture f;
  const auto clean = route(f.repo, "GET", "/api/status");
  // The route's body is exactly the engine's compact status JSON for the same repository.
  EXPECT_EQ(clean.body, engine::to_json(*engine::get_status(engine::RepoEngine{f.repo.path()}),
                                        engine::JsonLayout::Compact));
  const auto parsed = nlohmann::ordered_json::parse(clean.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  // ordered_json keeps the members in document order, so this checks the key order the client
  // receives.
  EXPECT_EQ(keys, (std::vector<std::string>{"root_dir", "current_branch", "staged", "unstaged",
                                            "untracked", "conflicts", "index_summary"}));
  EXPECT_NE(clean.body.find(R"("staged":[],"unstaged":[],"untracked":[],"conflicts":[])"), std::string::npos);
  // The compact layout puts the whole record on one line.
  EXPECT_EQ(clean.body.find('\n'), std::string::npos);
}

TEST(HudRoutes, LogIsCappedAtFiftyWhateverTheQuery) {
  Fixture f;
  // Together with the fixture's commit this makes 56 commits, more than the cap.
  for (int i = 0; i < 55; ++i) {
    std::string message = "c";
    message += std::to_string(i);
    f.repo.git({"commit", "-q", "--allow-empty", "-m", message});
  }
  // The limit parameter is ignored: 3 and 500 both yield 50 entries. The first entry is the newest
  // commit, c54.
  for (const char* target : {"/api/log", "/api/log?limit=3", "/api/log?limit=500"}) {
    const auto response = route(f.repo, "GET", target);
    ASSERT_EQ(response.status_text, "200 OK");
    const auto commits = nlohmann::json::parse(response.body);
    ASSERT_EQ(commits.size(), 50u) << target;
    EXPECT_EQ(commits[0]["message"], "c54");
  }
}

TEST(HudRoutes, DiffTakesTheFirstDecodedFileParameter) {
  Fixture f;
  // A folder name with a space and a non-ASCII file name exercise percent-decoding of the path.
  f.repo.write("dir name/ü.txt", "x\n");
  f.repo.commit_all("second");
  f.repo.write("a.txt", "one\ntwo\n");
  f.repo.write("dir name/ü.txt", "x\ny\n");
  const auto whole = route(f.repo, "GET", "/api/diff");
  EXPECT_NE(whole.body.find("+two"), std::string::npos);
  EXPECT_NE(whole.body.find("+y"), std::string::npos);

  // %20, %2F and the two percent-escaped bytes decode to the name written above. Only the first
  // file parameter counts, so a.txt's change is absent.
  const auto one = route(f.repo, "GET", "/api/diff?file=dir%20name%2F%C3%BC.txt&file=a.txt");
  EXPECT_EQ(one.status_text, "200 OK");
  EXPECT_NE(one.body.find("+y"), std::string::npos);
  EXPECT_EQ(one.body.find("+two"), std::string::npos);

  // An empty value is an empty path (git rejects it, in its own words), not "no path".
  const auto empty = route(f.repo, "GET", "/api/diff?file=");
  // The engine passes git's stderr through as the plain text body of a 500.
  EXPECT_EQ(empty.status_text, "500 Internal Server Error");
  EXPECT_EQ(empty.body.rfind("fatal: empty string is not a valid pathspec.", 0), 0u) << empty.body;
  // Fully staged and untracked files have no work-tree diff.
  f.repo.git({"add", "a.txt"});
  f.repo.write("new.txt", "n\n");
  // After git add, a.txt has no work-tree diff left, and new.txt is untracked, so both answer with
  // an empty body.
  EXPECT_EQ(route(f.repo, "GET", "/api/diff?file=a.txt").body, "");
  EXPECT_EQ(route(f.repo, "GET", "/api/diff?file=new.txt").body, "");
}

TEST(HudRoutes, StageDefaultsToTheWholeTree) {
  // None of these bodies is an object with a string file member: empty, not JSON, an empty object,
  // an array, and valid JSON followed by other text. Each stages the whole tree, and the
  // trailing-text case does not stage "x".
  for (const char* body : {"", "not json", "{}", "[\"a.txt\"]", "{\"file\":\"x\"} trailing"}) {
    Fixture f;
    f.repo.write("a.txt", "changed\n");
    f.repo.write("b.txt", "new\n");
    const auto response = route(f.repo, "POST", "/api/stage", body);
    EXPECT_EQ(response.status_text, "200 OK") << body;
    EXPECT_EQ(response.content_type, kApplicationJson);
    EXPECT_EQ(response.body, R"({"success":true})");
    // The whole-tree default stages the modified tracked file and the new untracked one alike.
    EXPECT_EQ(f.repo.git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n") << body;
  }
}

TEST(HudRoutes, StageAndUnstageOnePath) {
  Fixture f;
  f.repo.write("a.txt", "changed\n");
  // A name beginning with a dash is staged as a path and is not taken as a git option.
  f.repo.write("-b.txt", "new\n");
  EXPECT_EQ(route(f.repo, "POST", "/api/stage", R"({"file":"-b.txt"})").body, R"({"success":true})");
  EXPECT_EQ(f.repo.git({"diff", "--cached", "--name-only"}), "-b.txt\n");

  const auto missing = route(f.repo, "POST", "/api/stage", R"({"file":"nope.txt"})");
  EXPECT_EQ(missing.status_text, "500 Internal Server Error");
  // A failed add reports a fixed error plus git's message as reason.
  EXPECT_EQ(missing.body,
            R"({"error":"git add failed","reason":"fatal: pathspec 'nope.txt' did not match any files"})");

  EXPECT_EQ(route(f.repo, "POST", "/api/unstage", R"({"file":"-b.txt"})").body, R"({"success":true})");
  EXPECT_EQ(f.repo.git({"diff", "--cached", "--name-only"}), "");

  // Unstage with no file member uses an empty path, which git refuses. Here git's text is the
  // error itself, with no reason member.
  const auto no_file = route(f.repo, "POST", "/api/unstage", "{}");
  EXPECT_EQ(no_file.status_text, "500 Internal Server Error");
  EXPECT_EQ(no_file.body, R"({"error":"fatal: empty string is not a valid pathspec. please use . instead if you )"
                          R"(meant to match all paths"})");
}

TEST(HudRoutes, CommitRefusesBlankMessagesAndKeepsSurroundingSpace) {
  Fixture f;
  // The empty body, the missing member, a whitespace-only message and a message of only non-ASCII
  // bytes that the router counts as blank are all refused with 400 before git runs.
  for (const char* body : {"", "{}", R"({"message":"  \n\t "})", "{\"message\":\"\xE3\x80\x80\"}"}) {
    const auto response = route(f.repo, "POST", "/api/commit", body);
    EXPECT_EQ(response.status_text, "400 Bad Request") << body;
    EXPECT_EQ(response.content_type, kApplicationJson);
    EXPECT_EQ(response.body, R"({"error":"Commit message cannot be empty"})");
  }
  // With nothing staged, git's explanation becomes the reason.
  const auto nothing_staged = route(f.repo, "POST", "/api/commit", R"({"message":"x"})");
  EXPECT_EQ(nothing_staged.status_text, "500 Internal Server Error");
  EXPECT_EQ(nothing_staged.body,
            R"({"error":"Commit failed: ","reason":"On branch main\nnothing to commit, working tree clean"})");

  f.repo.write("a.txt", "two\n");
  f.repo.git({"add", "a.txt"});
  // Surrounding spaces and markup characters in the message are passed to git as given.
  const auto made = route(f.repo, "POST", "/api/commit", R"({"message":"  spaced <msg>  "})");
  EXPECT_EQ(made.status_text, "200 OK");
  // The success body has output first and success last.
  EXPECT_TRUE(made.body.starts_with(R"({"output":")")) << made.body;
  EXPECT_TRUE(made.body.ends_with(R"(","success":true})")) << made.body;
  EXPECT_NE(nlohmann::json::parse(made.body)["output"].get<std::string>().find("spaced <msg>"),
            std::string::npos);
  // git's own clean-up drops trailing spaces; the leading ones reached it.
  EXPECT_TRUE(f.repo.git({"log", "-1", "--format=%B"}).starts_with("  spaced <msg>"));
}

// A member that is there with the wrong type is refused: taken as absent,
// {"file":7} or {"file":null} used to stage everything, untracked secrets
// included. An absent member still takes its default.
TEST(HudRoutes, MistypedMembersAreRefusedAndNothingChanges) {
  Fixture f;
  f.repo.write("a.txt", "changed\n");
  f.repo.write(".env", "TOKEN=secret\n");
  // Stage, unstage and resolve share one message for a bad file member.
  const std::string bad_file = R"({"error":"Invalid file: must be a string"})";
  const std::string bad_message = R"({"error":"Invalid message: must be a string"})";
  for (const char* value : {"7", "null", "[\"a.txt\"]", "{\"a\":1}", "true", "-1.5"}) {
    struct Case {
      const char* target;
      std::string body, answer;
    };
    // The resolve case carries a valid chunk_id, so only the file member can cause the refusal.
    const Case cases[] = {
        {"/api/stage", std::string(R"({"file":)") + value + "}", bad_file},
        {"/api/unstage", std::string(R"({"file":)") + value + "}", bad_file},
        {"/api/commit", std::string(R"({"message":)") + value + "}", bad_message},
        {"/api/resolve", std::string(R"({"chunk_id":1,"file":)") + value + "}", bad_file},
    };
    for (const auto& c : cases) {
      const auto response = route(f.repo, "POST", c.target, c.body);
      EXPECT_EQ(response.status_text, "400 Bad Request") << c.target << " " << c.body;
      EXPECT_EQ(response.content_type, kApplicationJson);
      EXPECT_EQ(response.body, c.answer) << c.target << " " << c.body;
    }
  }
  // No refusal staged anything, the untracked .env included, and no commit was made.
  EXPECT_EQ(f.repo.git({"diff", "--cached", "--name-only"}), "");
  // HEAD still has only the fixture's commit.
  EXPECT_EQ(f.repo.git({"rev-list", "--count", "HEAD"}), "1\n");
}

// The server answers the page and what is not found at once, and hands the
// rest to its git queue; the decision follows the route table.
TEST(HudRoutes, OnlyRoutesThatCallGitRunGit) {
  struct Case {
    const char* method;
    const char* target;
    bool runs_git;
  };
  // Page and unmatched requests are answered without git, including HEAD and POST to GET-only
  // paths. Every API read and action needs git, and "/api/log?x" counts because the log route
  // matches by prefix.
  const Case cases[] = {
      {"GET", "/", false},           {"GET", "/index.html", false},  {"GET", "/favicon.ico", false},
      {"HEAD", "/api/status", false}, {"POST", "/api/status", false}, {"GET", "/api/stage", false},
      {"GET", "/api/status", true},  {"GET", "/api/log?x", true},    {"GET", "/api/diff?file=a", true},
      {"POST", "/api/stage", true},  {"POST", "/api/unstage", true}, {"POST", "/api/commit", true},
      {"POST", "/api/resolve", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(route_runs_git(RequestHead{c.method, c.target, ""}), c.runs_git) << c.method << " " << c.target;
}

// 200000 unclosed brackets, and a message member nested 5000 levels deep.
TEST(HudRoutes, DeepBodiesAreUnreadableNotFatal) {
  Fixture f;
  const std::string deep_array(200000, '[');
  const std::string deep_member = R"({"message":)" + std::string(5000, '[') + "\"x\"" + std::string(5000, ']') + "}";
  // Both bodies exceed the reader's nesting limit. They are treated as unreadable, so the default
  // empty message is refused, and the process survives.
  for (const std::string& body : {deep_array, deep_member}) {
    const auto response = route(f.repo, "POST", "/api/commit", body);
    EXPECT_EQ(response.status_text, "400 Bad Request");
    EXPECT_EQ(response.body, R"({"error":"Commit message cannot be empty"})");
  }
  // Within the limit the member is read normally (and is of the wrong type).
  const std::string shallow = R"({"message":[[["x"]]]})";
  // Three levels deep is within the limit, so the member is read and refused as an array.
  EXPECT_EQ(route(f.repo, "POST", "/api/commit", shallow).status_text, "400 Bad Request");
}

struct ConflictFixture {
  TempRepo repo;
  ConflictFixture() {
    // Base, ours and theirs differ only in the first and last lines, and six shared lines keep the
    // two edits apart, so the file ends up with two conflict chunks numbered 1 and 2.
    repo.make_conflict("f.txt", "a\nb\nc\nd\ne\nf\ng\nh\n", "A1\nb\nc\nd\ne\nf\ng\nH1\n",
                      "A2\nb\nc\nd\ne\nf\ng\nH2\n");
  }
  // The work-tree file, read after each resolve to see which chunk was replaced.
  std::string file() const { return repo.read("f.txt"); }
};

TEST(HudResolve, DefaultsAndChoices) {
  struct Case {
    const char* body;
    const char* expected_file;
  };
  // Defaults are chunk 1 and ours, so the first case replaces chunk 1 with A1 and leaves chunk 2's
  // markers. Chunk 2 with theirs keeps H2, and both keeps ours then theirs (H1, H2). A chunk_id
  // written as a digit string is accepted, and member order does not matter.
  const Case cases[] = {
      {R"({"file":"f.txt"})", "A1\nb\nc\nd\ne\nf\ng\n<<<<<<< ours_2\nH1\n=======\nH2\n>>>>>>> theirs_2\n"},
      {R"({"file":"f.txt","chunk_id":2,"choice":"theirs"})",
       "<<<<<<< ours_1\nA1\n=======\nA2\n>>>>>>> theirs_1\nb\nc\nd\ne\nf\ng\nH2\n"},
      {R"({"file":"f.txt","chunk_id":"2","choice":"both"})",
       "<<<<<<< ours_1\nA1\n=======\nA2\n>>>>>>> theirs_1\nb\nc\nd\ne\nf\ng\nH1\nH2\n"},
      {R"({"chunk_id":1,"file":"f.txt","choice":"ours"})",
       "A1\nb\nc\nd\ne\nf\ng\n<<<<<<< ours_2\nH1\n=======\nH2\n>>>>>>> theirs_2\n"},
  };
  for (const auto& c : cases) {
    // A fresh conflict for each case, since a resolve rewrites the file.
    ConflictFixture f;
    const auto response = route(f.repo, "POST", "/api/resolve", c.body);
    EXPECT_EQ(response.status_text, "200 OK") << c.body << response.body;
    EXPECT_EQ(response.body, R"({"success":true})");
    EXPECT_EQ(f.file(), c.expected_file) << c.body;
  }
}

TEST(HudResolve, RefusesWhatItWouldHaveToGuess) {
  ConflictFixture f;
  const std::string before = f.file();
  struct Case {
    std::string body;
    const char* status;
    std::string answer;
  };
  // Chunk ids are refused when they are not a positive whole number: negative, fractional, zero,
  // blank, padded, non-digit, too large to hold, boolean, null or array.
  const std::string bad_id = R"({"error":"Invalid chunk_id: must be a positive integer"})";
  const std::string bad_choice = std::string(R"({"error":")") + engine::kInvalidChoice + "\"}";
  // A non-string choice is refused by the router with 400. The string "OURS" passes the type check
  // and is refused by the engine with the same text as a 500, so choices are case-sensitive. An
  // absent chunk is a 500 naming the chunk and file.
  const Case cases[] = {
      {R"({"file":"f.txt","chunk_id":-1})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":1.5})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":0})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":"0"})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":"two"})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":" 2"})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":""})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":"99999999999999999999"})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":true})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":null})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","chunk_id":[1]})", "400 Bad Request", bad_id},
      {R"({"file":"f.txt","choice":1})", "400 Bad Request", bad_choice},
      {R"({"file":"f.txt","choice":null})", "400 Bad Request", bad_choice},
      {R"({"file":"f.txt","choice":"OURS"})", "500 Internal Server Error", bad_choice},
      {R"({"file":"f.txt","chunk_id":9})", "500 Internal Server Error",
       R"({"error":"Conflict chunk 9 not found in f.txt"})"},
  };
  for (const auto& c : cases) {
    const auto response = route(f.repo, "POST", "/api/resolve", c.body);
    EXPECT_EQ(response.status_text, c.status) << c.body;
    EXPECT_EQ(response.content_type, kApplicationJson);
    EXPECT_EQ(response.body, c.answer) << c.body;
    // No refusal touched the conflicted file.
    EXPECT_EQ(f.file(), before) << c.body;
  }
  // A path leading outside the repository fails, and the file inside is unchanged.
  const auto outside = route(f.repo, "POST", "/api/resolve", R"({"file":"../f.txt"})");
  EXPECT_EQ(outside.status_text, "500 Internal Server Error");
  EXPECT_EQ(f.file(), before);
}

TEST(HudRoutes, DiffKinds) {
  Fixture f;
  // a.txt ends with one staged line and one unstaged line on top of HEAD, so each diff kind shows
  // just one of them.
  f.repo.write("a.txt", "one\nstaged\n");
  f.repo.git({"add", "a.txt"});
  f.repo.write("a.txt", "one\nstaged\nworking\n");
#ifdef _WIN32  // "<" and ">" cannot be in a Windows file name
  const std::string name = "new [x].txt", query = "new%20%5Bx%5D.txt";
#else
  const std::string name = "new <x>.txt", query = "new%20%3Cx%3E.txt";
#endif
  f.repo.write(name, "fresh\n");
  struct Case {
    std::string target;
    const char* status;
    const char* has;      // a line the answer holds
    const char* has_not;  // one it must not hold
  };
  // With no staged flag, or staged=0, the work tree is diffed against the index. staged=1 diffs
  // the index against HEAD, with or without a file. untracked=1 shows an untracked file's whole
  // content, and without the flag that file has no diff. untracked=1 on a tracked file or on
  // .git/config fails with 500. untracked=1 without a file, both flags together, or a flag value
  // other than 0 or 1 gives 400.
  const Case cases[] = {
      {"/api/diff?file=a.txt", "200 OK", "+working", "+staged"},
      {"/api/diff?file=a.txt&staged=0", "200 OK", "+working", "+staged"},
      {"/api/diff?file=a.txt&staged=1", "200 OK", "+staged", "+working"},
      {"/api/diff?staged=1", "200 OK", "+staged", "+working"},
      {"/api/diff?file=" + query + "&untracked=1", "200 OK", "+fresh", "+working"},
      {"/api/diff?file=" + query, "200 OK", "", "+fresh"},
      {"/api/diff?file=a.txt&untracked=1", "500 Internal Server Error", "Not an untracked file: a.txt", "+"},
      {"/api/diff?file=.git%2Fconfig&untracked=1", "500 Internal Server Error", "Not an untracked file", "["},
      {"/api/diff?untracked=1", "400 Bad Request", "Missing file", "+"},
      {"/api/diff?file=a.txt&staged=1&untracked=1", "400 Bad Request", "Invalid diff kind", "+"},
      {"/api/diff?file=a.txt&staged=yes", "400 Bad Request", "Invalid diff kind", "+"},
      {"/api/diff?file=a.txt&untracked=", "400 Bad Request", "Invalid diff kind", "+"},
  };
  for (const auto& c : cases) {
    const auto response = route(f.repo, "GET", c.target);
    EXPECT_EQ(response.status_text, c.status) << c.target << "\n" << response.body;
    EXPECT_EQ(response.content_type, kTextPlain) << c.target;
    // An empty has text is found at position 0, so the case with nothing to look for passes this
    // check.
    EXPECT_NE(response.body.find(c.has), std::string::npos) << c.target << "\n" << response.body;
    EXPECT_EQ(response.body.find(c.has_not), std::string::npos) << c.target << "\n" << response.body;
  }
}

TEST(HudRoutes, CommitViewAndHead) {
  Fixture f;
  f.repo.write("a.txt", "two\n");
  // A multi-line message with markup checks that the commit view returns it as stored.
  f.repo.commit_all("second <b>\n\nbody line");
  // rev-parse prints the hash with a newline, and the first 40 characters are the hex hash.
  const std::string head = f.repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  const std::string first = f.repo.git({"rev-parse", "HEAD~1"}).substr(0, 40);

  // An 8-digit prefix is enough, and the answer carries the full hash.
  const auto shown = route(f.repo, "GET", "/api/commit?hash=" + head.substr(0, 8));
  ASSERT_EQ(shown.status_text, "200 OK") << shown.body;
  EXPECT_EQ(shown.content_type, kApplicationJson);
  const auto answer = nlohmann::ordered_json::parse(shown.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  // Key order of the commit record.
  EXPECT_EQ(keys, (std::vector<std::string>{"hash", "author", "email", "timestamp", "parents", "message", "diff"}));
  EXPECT_EQ(answer["hash"], head);
  EXPECT_EQ(answer["parents"], nlohmann::ordered_json::array({first}));
  EXPECT_EQ(answer["message"], "second <b>\n\nbody line");
  // The diff member equals git's own diff of the commit against its parent.
  EXPECT_EQ(answer["diff"], f.repo.git({"diff", "HEAD~1", "HEAD"}));
  // Compact JSON: the message's newlines appear only as escapes.
  EXPECT_EQ(shown.body.find('\n'), std::string::npos);

  struct Case {
    std::string target;
    const char* status;
    std::string body;
  };
  const std::string invalid = R"({"error":"Invalid hash: must be 4 to 64 hexadecimal digits"})";
  // The hash must be 4 to 64 hex digits, so missing, empty, a ref name, 3 digits, an option, a
  // decoded caret suffix and 65 digits are refused before git. A well-formed hash that is not a
  // commit is a JSON 404. The commit and head paths match exactly, so the extra letter and the
  // query get the plain 404.
  const Case cases[] = {
      {"/api/commit", "400 Bad Request", invalid},
      {"/api/commit?hash=", "400 Bad Request", invalid},
      {"/api/commit?hash=HEAD", "400 Bad Request", invalid},
      {"/api/commit?hash=abc", "400 Bad Request", invalid},
      {"/api/commit?hash=--all", "400 Bad Request", invalid},
      {"/api/commit?hash=" + head + "%5E", "400 Bad Request", invalid},
      {"/api/commit?hash=" + std::string(65, 'a'), "400 Bad Request", invalid},
      {"/api/commit?hash=deadbeef", "404 Not Found", R"({"error":"Commit not found: deadbeef"})"},
      {"/api/commitx?hash=" + head, "404 Not Found", "Not Found"},
      {"/api/head?x=1", "404 Not Found", "Not Found"},
  };
  for (const auto& c : cases) {
    const auto response = route(f.repo, "GET", c.target);
    EXPECT_EQ(response.status_text, c.status) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
  // A POST to the same path is still the commit action.
  EXPECT_EQ(route(f.repo, "POST", "/api/commit", "{}").body, R"({"error":"Commit message cannot be empty"})");

  // The head record holds the branch name and the full hash.
  EXPECT_EQ(route(f.repo, "GET", "/api/head").body, R"({"branch":"main","head":")" + head + "\"}");
#ifdef _WIN32  // a loose ref is a file: Windows names cannot hold "<" or ">"
  const std::string branch = "feat/&x";
#else
  const std::string branch = "feat/<x>";
#endif
  f.repo.git({"checkout", "-q", "-b", branch});
  f.repo.git({"commit", "-q", "--allow-empty", "-m", "third"});
  const std::string third = f.repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  // The branch name goes into JSON as it is, without HTML escaping.
  EXPECT_EQ(route(f.repo, "GET", "/api/head").body, R"({"branch":")" + branch + R"(","head":")" + third + "\"}");
  TempRepo empty;
  // With no commits, the branch is still named and head is empty.
  EXPECT_EQ(route(empty, "GET", "/api/head").body, R"({"branch":"main","head":""})");

  for (const char* target : {"/api/commit?hash=abcd", "/api/head"})
    EXPECT_TRUE(route_runs_git(RequestHead{"GET", target, ""})) << target;
}

// A failed action says why in git's own words beside the engine's message.
TEST(HudRoutes, FailedActionsCarryGitsReason) {
  Fixture f;
  f.repo.write("a.txt", "changed\n");
  // An existing index.lock makes any index write fail.
  f.repo.write(".git/index.lock", "");
  // "." asks git to stage everything under the root.
  const auto locked = nlohmann::json::parse(route(f.repo, "POST", "/api/stage", R"({"file":"."})").body);
  EXPECT_EQ(locked["error"], "git add failed");
  EXPECT_TRUE(locked["reason"].get<std::string>().starts_with("fatal: Unable to create '")) << locked;
  std::filesystem::remove(f.repo.path() / ".git" / "index.lock");
  // With the lock removed, nothing is staged: the failed add left the index as it was.
  EXPECT_EQ(f.repo.git({"diff", "--cached", "--name-only"}), "");

  struct Case {
    const char* target;
    const char* body;
    std::string answer;
  };
  // Stage adds git's text as reason, while unstage's error is already git's text and stands alone.
  const Case cases[] = {
      {"/api/stage", R"({"file":"nope.txt"})",
       R"({"error":"git add failed","reason":"fatal: pathspec 'nope.txt' did not match any files"})"},
      // Already git's words: no second copy.
      {"/api/unstage", R"({"file":"nope.txt"})",
       R"({"error":"error: pathspec 'nope.txt' did not match any file(s) known to git\nDid you forget to 'git add'?"})"},
  };
  for (const auto& c : cases) {
    const auto response = route(f.repo, "POST", c.target, c.body);
    EXPECT_EQ(response.status_text, "500 Internal Server Error") << c.target;
    EXPECT_EQ(response.body, c.answer) << c.target;
  }
  // Nothing staged: git explains on its standard output only.
  const auto commit = route(f.repo, "POST", "/api/commit", R"({"message":"x"})");
  // The modified a.txt is not staged, so git's reason starts with the unstaged changes it sees.
  EXPECT_EQ(commit.status_text, "500 Internal Server Error");
  const auto why = nlohmann::ordered_json::parse(commit.body);
  EXPECT_EQ(why["error"], "Commit failed: ");
  EXPECT_TRUE(why["reason"].get<std::string>().starts_with("On branch main\nChanges not staged for commit:")) << why;
  // An unmerged file with markers: the engine's refusal, nothing staged.
  ConflictFixture conflict;
  const auto refused = route(conflict.repo, "POST", "/api/stage", R"({"file":"f.txt"})");
  // The engine counts the remaining chunks, 2 here, and refuses before git add.
  EXPECT_EQ(refused.body, R"({"error":"Refusing to stage: conflict markers remain in f.txt (2 chunks). )"
                          R"(Resolve every chunk first; nothing was staged"})");
  // The file still has unmerged index entries, so the refusal left the conflict in place.
  EXPECT_EQ(conflict.repo.git({"ls-files", "-u", "--", "f.txt"}).empty(), false);
}

TEST(QueryValue, FollowsTheQueryRules) {
  struct Case {
    const char* target;
    const char* name;
    std::optional<std::string> value;
  };
  // The first parameter that matches the whole name, case-sensitively, wins. A bare name without
  // "=" is skipped, while "file=" gives an empty value. A value ends at "=" or "?", and only "&"
  // separates parameters, so text after a later "?" is never read as a new one. "+" stays literal.
  // Malformed percent sequences pass through as written, hex digits may be lowercase, and %00
  // yields a NUL byte. The lone %FF is not valid UTF-8 and comes out replaced. Empty pieces
  // between ampersands are skipped.
  const Case cases[] = {
      {"/api/diff", "file", std::nullopt},
      {"/api/diff?", "file", std::nullopt},
      {"/api/diff?file=a.txt", "file", "a.txt"},
      {"/api/diff?file=src%2Fmain.rs", "file", "src/main.rs"},
      {"/api/diff?file=a&file=b", "file", "a"},
      {"/api/diff?file", "file", std::nullopt},
      {"/api/diff?file&file=b", "file", "b"},
      {"/api/diff?file=", "file", ""},
      {"/api/diff?File=a", "file", std::nullopt},
      {"/api/diff?x=1&file=b", "file", "b"},
      {"/api/diff?file=a=b", "file", "a"},
      {"/api/diff?file=a?file=b", "file", "a"},
      {"/api/diff?x=1?file=b", "file", std::nullopt},
      {"/api/diff?file=a+b", "file", "a+b"},
      {"/api/diff?file=100%", "file", "100%"},
      {"/api/diff?file=%zz%4", "file", "%zz%4"},
      {"/api/diff?file=%41%6a", "file", "Aj"},
      {"/api/diff?file=%C3%BC", "file", "\xC3\xBC"},
      {"/api/diff?file=%FF", "file", "\xEF\xBF\xBD"},
      {"/api/diff?file=%00", "file", std::string(1, '\0')},
      {"/api/diff?&&file=x&", "file", "x"},
      {"/api/diff?xfile=1", "file", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_value(c.target, c.name), c.value) << c.target;
}

}  // namespace
}  // namespace veltrin::ui
