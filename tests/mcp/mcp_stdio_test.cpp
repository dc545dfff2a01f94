/*
 * Checks the stdio layer over real pipes: LineReader splitting a descriptor into lines, write_all
 * pushing bytes out, serve_mcp looping over read, handle and write, and the binary's mcp command
 * outside a repository. Feeder writes the input on its own thread and then closes its write end,
 * which is what lets the reader see end of input. Drain collects output on another thread, so
 * neither side stalls on a full pipe. serve chains these around serve_mcp, and it must close the
 * output's write end before Drain::finish, or the drain never sees end of file.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>

#include "platform/support_win32.hpp"
#else
#include <unistd.h>
#endif

#include "engine/git_runner.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/mcp_stdio.hpp"
#include "support/temp_repo.hpp"
#include "wire_lines.hpp"

namespace veltrin::mcp {
namespace {

// Never opened here, because no served line calls a tool.
const engine::RepoEngine kNoRepo{"/nonexistent-veltrin-root"};
// Its answer is testing::kInitializeAnswer, so each answered copy shows up as that exact line.
constexpr char kInitialize[] = R"({"id":1,"method":"initialize"})";

// A pipe whose ends close with the object.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
#ifdef _WIN32
    // Binary mode keeps CR LF bytes untranslated. A failure throws rather than leaving both ends
    // at -1.
    if (::_pipe(fds, 65536, _O_BINARY) != 0) throw std::runtime_error("pipe failed");
#else
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
#endif
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // Setting the end to -1 keeps the destructor from closing it a second time. Tests close one end
  // early to stand for a vanished reader or for end of input.
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Feeds `data` into a pipe from another thread (a pipe holds only 64 KiB).
class Feeder {
 public:
  explicit Feeder(std::string data) : data_(std::move(data)) {
    // The thread captures this, so a Feeder must stay in place. pipe_ and data_ are built before
    // the body starts the thread. Write errors are ignored. The write end is closed even after a
    // failed write, so the reader still reaches end of input.
    thread_ = std::thread([this] {
      (void)write_all(pipe_.write_end, data_);
      pipe_.close_write();
    });
  }
  // Joins before the members are destroyed, so pipe_ and data_ outlive the writing thread.
  ~Feeder() { thread_.join(); }
  int fd() const { return pipe_.read_end; }

 private:
  Pipe pipe_;
  std::string data_;
  std::thread thread_;
};

// Reads a pipe to its end on another thread.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd) {
    thread_ = std::thread([this] {
      char buf[65536];
      // Stops when read returns 0 (end of file) or a negative value (failure). Either way text_
      // keeps what arrived.
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) text_.append(buf, static_cast<std::size_t>(n));
    });
  }
  // Safe to call twice, as the destructor does. text_ is only complete after every writer has
  // closed its end.
  const std::string& finish() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }
  ~Drain() { finish(); }

 private:
  int fd_;
  std::string text_;
  std::thread thread_;
};

struct ReadOutcome {
  std::vector<std::string> lines;  // "<oversized>" for a dropped line
  std::string error;
};

// next() yields an error, an empty optional at end of input, or a line. On error the message is
// stored and the lines read so far are kept. Each line's bytes are copied as-is, line ending
// included, or replaced by "<oversized>" when the line was flagged.
ReadOutcome read_all(int fd, std::size_t max_line = kMaxLineBytes) {
  ReadOutcome out;
  LineReader reader(fd, max_line);
  for (;;) {
    auto line = reader.next();
    if (!line) {
      out.error = line.error().message;
      return out;
    }
    if (!*line) return out;
    out.lines.push_back((*line)->oversized ? "<oversized>" : std::string((*line)->bytes));
  }
}

// Each line keeps its LF and any CR before it. A final line without LF is still returned, and
// empty input yields no lines.
TEST(LineReader, SplitsAtLineFeedsAndKeepsALastLineWithoutOne) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty input", "", {}},
      {"one line", "a\n", {"a\n"}},
      {"no final line feed", "a\nb", {"a\n", "b"}},
      {"CR LF and empty lines", "a\r\n\n\nb\r", {"a\r\n", "\n", "\n", "b\r"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feeder feed(c.input);
    auto out = read_all(feed.fd());
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(out.error, "");
  }
}

TEST(LineReader, LinesOverTheLimitAreDroppedWholeAndReadingGoesOn) {
  // With a limit of 10, "0123456789\n" (ten bytes before the LF) is kept, while eleven bytes are
  // dropped whether or not an LF follows. The 100,000-byte line is skipped whole, and the next
  // line is read normally.
  Feeder feed("0123456789\n" "0123456789A\n" "ok\n" + std::string(100'000, 'x') + "\nlast" +
              "\n" + std::string(11, 'y'));
  auto out = read_all(feed.fd(), 10);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"0123456789\n", "<oversized>", "ok\n", "<oversized>",
                                                 "last\n", "<oversized>"}));
}

TEST(LineReader, ManyPipelinedLinesArriveIntactAcrossBufferRefills) {
  std::string input;
  // The i % 97 dots vary the line lengths, and the total far exceeds a 64 KiB pipe, so lines
  // straddle read boundaries. Joining the lines must give back the input byte for byte.
  for (int i = 0; i < 50'000; ++i) input += "line " + std::to_string(i) + std::string(i % 97, '.') + "\n";
  Feeder feed(input);
  auto out = read_all(feed.fd());
  ASSERT_EQ(out.lines.size(), 50'000u);
  std::string joined;
  for (const auto& l : out.lines) joined += l;
  EXPECT_EQ(joined, input);
}

TEST(LineReader, ClosedDescriptorIsEndOfInputAndOtherFailuresAreReported) {
  // A descriptor of -1 counts as end of input with no error. Reading a directory fails with the
  // EISDIR message from engine::os_message.
  EXPECT_EQ(read_all(-1).lines.size(), 0u);
  EXPECT_EQ(read_all(-1).error, "");
#ifndef _WIN32  // a folder opened as a descriptor is POSIX-only
  int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(read_all(dir).error, engine::os_message(EISDIR));
  ::close(dir);
#endif
}

TEST(WriteAll, WritesEveryByteThroughSmallAndNonBlockingPipes) {
  Pipe pipe;
#ifndef _WIN32  // C runtime pipes on Windows have no non-blocking mode
  // On a non-blocking pipe, writes into a full buffer fail or come up short. So the 3 MiB below
  // (3u << 20) only arrives whole if write_all keeps going through those.
  ASSERT_EQ(::fcntl(pipe.write_end, F_SETFL, O_NONBLOCK), 0);
#endif
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) big += std::to_string(i) + ',';
  // Started before writing so the pipe keeps emptying while write_all runs.
  Drain drain(pipe.read_end);
  ASSERT_TRUE(write_all(pipe.write_end, big));
  // Closing before finish gives the drain its end of file. Without it, finish would wait forever.
  pipe.close_write();
  EXPECT_EQ(drain.finish(), big);
}

// What the system says when the reader of a pipe has gone.
std::string broken_pipe_message() {
#ifdef _WIN32
  return platform::win32::error_message(ERROR_NO_DATA);
#else
  return engine::os_message(EPIPE);
#endif
}

TEST(WriteAll, ClosedReaderIsAFailureWithTheSystemMessage) {
#ifdef SIGPIPE
  // With SIGPIPE ignored, writing to a pipe that has no reader returns an error instead of ending
  // the test process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  Pipe pipe;
  pipe.close_read();
  auto written = write_all(pipe.write_end, "x\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, broken_pipe_message());
}

struct Served {
  std::string output;
  std::string error;  // empty on success
};

// serve_mcp returns once the input ends or fails. Its error message, if any, is kept next to
// whatever output was written before.
Served serve(std::string input) {
  Feeder feed(std::move(input));
  Pipe out;
  Drain drain(out.read_end);
  auto outcome = serve_mcp(feed.fd(), out.write_end, kNoRepo);
  out.close_write();
  return {drain.finish(), outcome ? "" : outcome.error().message};
}

TEST(ServeMcp, AnswersEachRequestOnItsOwnLineInOrder) {
  // The lone "{" is dropped, "[]" gets the null-id error, and the notification and blank lines get
  // nothing. The last request, with no LF, is still answered. Each answer ends in LF, in input
  // order.
  auto served = serve(std::string(kInitialize) + "\n\n  \n{\n[]\r\n" + R"({"method":"notifications/initialized"})" +
                      "\n" + R"({"id":2,"method":"tools/list"})");
  EXPECT_EQ(served.error, "");
  EXPECT_EQ(served.output, std::string(testing::kInitializeAnswer) + "\n" +
                               R"({"error":{"code":-32601,"message":"Method not found: "},"id":null,"jsonrpc":"2.0"})" +
                               "\n" + testing::kToolsListAnswer + "\n");
}

TEST(ServeMcp, LineOverSixteenMebibytesIsDroppedAndTheNextOneAnswered) {
  // The padding alone is kMaxLineBytes, so the line exceeds the limit. It is dropped without an
  // answer or an error, even though it is valid JSON.
  std::string huge = R"({"id":9,"method":"initialize","pad":")" + std::string(kMaxLineBytes, 'p') + "\"}\n";
  auto served = serve(huge + kInitialize + "\n");
  EXPECT_EQ(served.error, "");
  EXPECT_EQ(served.output, std::string(testing::kInitializeAnswer) + "\n");
}

TEST(ServeMcp, InvalidUtf8EndsTheServerAfterEarlierAnswers) {
  // Unlike a single line passed to handle_mcp_line, bad UTF-8 here fails on the read side ("Stdin
  // read error"). serving stops, the first answer stays written, and the third line is never
  // answered.
  auto served = serve(std::string(kInitialize) + "\n" + "{\"id\":\"\xFF\"}\n" + kInitialize + "\n");
  EXPECT_EQ(served.error, "Stdin read error: stream did not contain valid UTF-8");
  EXPECT_EQ(served.output, std::string(testing::kInitializeAnswer) + "\n");
}

TEST(ServeMcp, ClosedOutputEndsTheServerWithAWriteError) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  Feeder feed(std::string(kInitialize) + "\n");
  Pipe out;
  out.close_read();
  // The first answer cannot be written, so serve_mcp stops with the system's broken-pipe text
  // after "Stdout write error: ".
  auto outcome = serve_mcp(feed.fd(), out.write_end, kNoRepo);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "Stdout write error: " + broken_pipe_message());
}

// The repository is opened once, before the face starts: outside one the
// server never starts and says where it looked.
TEST(RunMcpServer, OutsideARepositoryFailsBeforeReading) {
  // outcome only shows the process ran. The failure itself is in exit code 1, empty stdout and the
  // stderr text.
  auto outcome = engine::run_captured(veltrin::testing::veltrin_binary(), {"mcp", "--repo", "/"}, "/");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->exit_code, 1);
  EXPECT_EQ(outcome->out, "");
  // "/" is the top of the current drive on Windows, shown as its full name.
  EXPECT_EQ(outcome->err, "Error: Not a git repository (or any parent up to mount root): searched from " +
                              veltrin::testing::path_text(std::filesystem::absolute("/")) +
                              "; pass --repo PATH to name the repository\n");
}

}  // namespace
}  // namespace veltrin::mcp
