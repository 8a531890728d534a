// A game link socket the system keeps refusing: the pipe server gives up
// after a bounded number of tries, so that the voice client's connection
// event it runs in returns.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ProcessClock.h"
#include "plugin/gamelink/PipeServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace vesk {
namespace {

int gPauses = 0;

TEST(PipeCreationTest, ASocketThatCannotBeCreatedIsTriedAFewTimesThenLeftForTheNextConnection) {
  test::TempDir dir;
  // A private runtime folder whose socket path is too long for any socket.
  std::filesystem::path runtime = dir.path() / std::string(120, 'r');
  std::filesystem::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string previous = before ? before : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  test::LogCapture log;
  gPauses = 0;
  platform::setPauseForTesting([](std::chrono::milliseconds) { ++gPauses; });

  PipeServer server;
  EXPECT_EQ(server.openMessageSource(), 0);
  platform::setPauseForTesting(nullptr);
  if (before) {
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }

  EXPECT_EQ(gPauses, 5);
  EXPECT_EQ(log.countStartingWith("The game link socket path"), 5);
  EXPECT_EQ(log.count("The game link could not be created: trying again at the next connection"), 1);
  EXPECT_EQ(server.isConnected(), 0);
}

}  // namespace
}  // namespace vesk
