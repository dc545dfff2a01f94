#include "main/hud_start.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "engine/repository.hpp"
#include "support/temp_repo.hpp"

namespace veltrin::hud {
namespace {

using testing::TempRepo;

// A server that cannot bind ends start_hud at once, while the runtime's
// workers may still be starting: the runtime must outlive them. Torn down
// under their feet it crashed now and then (SIGSEGV in about one run in
// twenty to a hundred), so the start is repeated many times in-process.
TEST(StartHud, PortTakenEndsCleanlyEveryTime) {
  TempRepo repo;
  repo.write("a.txt", "1\n");
  repo.commit_all("first");
  auto engine = engine::open_repository(repo.path());
  ASSERT_TRUE(engine) << engine.error().message;

  asio::io_context io;
  asio::ip::tcp::acceptor blocker(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = blocker.local_endpoint().port();
  for (int i = 0; i < 300; ++i) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const auto outcome = start_hud(*engine, port, false);
    ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome) << "run " << i;
    EXPECT_EQ(outcome.error().message, "") << "run " << i;
    ASSERT_NE(err.find("UI server error: Failed to bind on 127.0.0.1:"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace veltrin::hud
