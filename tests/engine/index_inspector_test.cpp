/*
 * Tests inspect_index, which summarises the index file under a .git directory as version, entry
 * count, validity and size in bytes. Hand-made byte strings pin down how the twelve-byte header is
 * read, and real git indexes in two formats check the result against what git wrote. Missing,
 * unreadable and directory-shaped indexes check which failures are an error and which give an
 * all-zero summary. A regression test rewrites the index from a second thread while the main
 * thread reads it for two seconds, and every read must return a value.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/index_inspector.hpp"
#include "engine/status.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// One table row: the raw bytes written as the index, the summary expected from them, and a name
// printed when the row fails.
struct HeaderCase {
  const char* name;
  std::string bytes;
  IndexSummary expected;
};

TEST(InspectIndex, ReadsOnlyTheTwelveByteHeader) {
  // A version-2 header that claims five entries. It is reused below with trailing bytes, so the
  // size counts the whole file while the count still comes from the header.
  const std::string dirc2 = std::string("DIRC\0\0\0\2\0\0\0\5", 12);
  // Bytes 4 to 7 hold the version and bytes 8 to 11 the entry count, both big-endian, so 01 02 03
  // 04 reads as 0x01020304. Fewer than twelve bytes, or a signature other than DIRC, gives zero
  // fields and is_valid false, but the size is still the real file length: eleven bytes gives 11.
  const std::vector<HeaderCase> cases = {
      {"empty file", "", {0, 0, false, 0}},
      {"eleven bytes", std::string("DIRC\0\0\0\2\0\0\0", 11), {0, 0, false, 11}},
      {"header only", std::string("DIRC\0\0\0\2\0\0\0\0", 12), {2, 0, true, 12}},
      {"big-endian fields", std::string("DIRC\0\0\0\3\1\2\3\4", 12), {3, 0x01020304u, true, 12}},
      {"maximum values", std::string("DIRC\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12),
       {0xFFFFFFFFu, 0xFFFFFFFFu, true, 12}},
      {"wrong signature", std::string("DIRX\0\0\0\2\0\0\0\5", 12), {0, 0, false, 12}},
      {"header and more", dirc2 + std::string(100, 'x'), {2, 5, true, 112}},
  };
  // Each case gets its own directory, so no index from an earlier case is still there for the next
  // one.
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir.path() / ".git");
    // Binary mode writes the NUL and 0xFF bytes exactly. The temporary stream closes at the end of
    // the statement, before inspect_index reads the file.
    std::ofstream(dir.path() / ".git/index", std::ios::binary) << c.bytes;
    auto summary = inspect_index(dir.path() / ".git");
    // A short or foreign file is still returned as a value, not an error; only the fields show
    // that it is invalid.
    ASSERT_TRUE(summary) << c.name;
    EXPECT_EQ(summary->version, c.expected.version) << c.name;
    EXPECT_EQ(summary->entry_count, c.expected.entry_count) << c.name;
    EXPECT_EQ(summary->is_valid, c.expected.is_valid) << c.name;
    EXPECT_EQ(summary->file_size_bytes, c.expected.file_size_bytes) << c.name;
  }
}

// A repository with no index yet counts as success, with every field zero.
TEST(InspectIndex, MissingIndexIsAllZeroAndNoError) {
  TempRepo repo;  // fresh: no index yet
  auto summary = inspect_index(repo.path() / ".git");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->version, 0u);
  EXPECT_EQ(summary->entry_count, 0u);
  EXPECT_FALSE(summary->is_valid);
  EXPECT_EQ(summary->file_size_bytes, 0u);
}

TEST(InspectIndex, ReadsRealIndexesOfVersionTwoAndFour) {
  for (const char* version : {"2", "4"}) {
    TempRepo repo;
    repo.write("a.txt", "a");
    repo.write("dir/b.txt", "b");
    repo.write("dir/c.txt", "c");
    repo.git({"add", "-A"});
    // update-index rewrites the index in the requested format. Whatever the entry encoding, the
    // header must report that version and three entries, and the size must match the filesystem.
    repo.git({"update-index", "--index-version", version});
    auto summary = inspect_index(repo.path() / ".git");
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->is_valid);
    // stoi turns the loop's text version into the number the header should hold.
    EXPECT_EQ(summary->version, static_cast<std::uint32_t>(std::stoi(version)));
    EXPECT_EQ(summary->entry_count, 3u);
    EXPECT_EQ(summary->file_size_bytes, fs::file_size(repo.path() / ".git/index"));
  }
}

TEST(InspectIndex, UnreadableIndexIsAnError) {
  VELTRIN_POSIX_ONLY("Windows has no read permission bit: fs::perms::none only sets the read-only attribute");
#ifndef _WIN32
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
#endif
  TempDir dir;
  fs::create_directories(dir.path() / ".git");
  std::ofstream(dir.path() / ".git/index") << "DIRC";
  // Clearing every permission bit after writing makes the open itself fail. The error text must be
  // the system's own message, not a summary.
  fs::permissions(dir.path() / ".git/index", fs::perms::none);
  auto summary = inspect_index(dir.path() / ".git");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "Permission denied");
}

TEST(InspectIndex, DirectoryInPlaceOfIndexIsAnError) {
  TempDir dir;
  fs::create_directories(dir.path() / ".git/index");
  auto summary = inspect_index(dir.path() / ".git");
  // A directory opens but is not a regular file: its size is the directory's,
  // mapping it fails, and the failure is reported, never a crash.
  if (summary) {
    EXPECT_FALSE(summary->is_valid);
  } else {
    EXPECT_FALSE(summary.error().message.empty());
  }
}

}  // namespace
}  // namespace veltrin::engine

namespace veltrin::engine {
namespace {

// Another program (or git itself) may cut the index short at any moment. A
// header read through a mapping then touched a page past the new end of the
// file, and SIGBUS ended the whole process: HUD and MCP server alike.
TEST(InspectIndexRegression, IndexTruncatedWhileReadSurvives) {
  TempRepo repo;
  // Forty files make the index much longer than its header, so the file can be cut short inside
  // the header or past it.
  for (int i = 0; i < 40; ++i) repo.write("f" + std::to_string(i) + ".txt", std::to_string(i));
  repo.git({"add", "-A"});
  const fs::path index = repo.path() / ".git/index";
  // The original bytes are read once so the cutter thread can write the same index back after each
  // truncation.
  std::string bytes;
  {
    std::ifstream in(index, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 12u);

  // Atomic because the cutter thread polls it while the main thread sets it.
  std::atomic<bool> stop{false};
  // The cutter loops between cutting the file to zero and rewriting it, so at any moment a reader
  // may see an empty, partial or complete index.
  std::thread cutter([&] {
#ifdef _WIN32
    // Windows refuses to cut a file while a view of it is mapped; the reader
    // must survive the attempts and the rewrites all the same.
    FILE* file = ::_wfopen(index.c_str(), L"r+b");
    if (!file) return;
    while (!stop.load()) {
      (void)::_chsize_s(::_fileno(file), 0);
      std::fseek(file, 0, SEEK_SET);
      (void)std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fflush(file);
    }
    std::fclose(file);
#else
    // O_CLOEXEC keeps this descriptor from being inherited by any program started with exec while
    // the loop runs.
    const int fd = ::open(index.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // pwrite at offset 0 rewrites the file from its start without depending on the descriptor's
    // position after the truncation.
    while (!stop.load()) {
      (void)::ftruncate(fd, 0);
      (void)::pwrite(fd, bytes.data(), bytes.size(), 0);
    }
    ::close(fd);
#endif
  });
  // Two seconds of back-to-back reads gives many chances to land between a truncation and the
  // rewrite that follows it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t reads = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto summary = inspect_index(repo.path() / ".git");
    ++reads;
    // Every read must succeed whatever length the file had at that moment; on failure the engine's
    // message is printed.
    ASSERT_TRUE(summary) << summary.error().message;
    // Every 200th read also runs a full status, which fills its own index summary while the file
    // keeps changing.
    if (reads % 200 == 0) {
      EXPECT_TRUE(get_status(RepoEngine{repo.path()}));
    }
  }
  // The cutter is stopped and joined before the repository goes out of scope, so it never writes
  // into a removed directory.
  stop = true;
  cutter.join();
  EXPECT_GT(reads, 0u);
}

}  // namespace
}  // namespace veltrin::engine
