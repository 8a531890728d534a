// The library's unload hook, observed in a child process: on Linux the
// not-loaded box is written to standard error.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/DynamicLibrary.h"
#include "tests/support/BuiltLibraries.h"
#include "tests/support/TempDir.h"
#include "standins/voiceclient/FakeHost.h"

namespace vesk {
namespace {

// Runs body in a child whose standard error is returned.
template <typename Body>
std::string childStandardError(Body body) {
  // The pipe is made before fork, so the child's stderr can be pointed at its write end while the
  // parent reads the other end.
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDERR_FILENO);
    // After body, the child leaves with status 0; a body that calls std::exit(2) because the open
    // failed shows up as a failed status check.
    close(pipeEnds[0]);
    body();
    std::exit(0);
  }
  // The parent closes its write end so that read returns 0 once the child has exited and its
  // copies are closed.
  close(pipeEnds[1]);
  std::string captured;
  char buffer[512];
  // Reads until end of file or an error, appending only the bytes each read returned.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) captured.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The check is non-fatal, so the captured text is returned even when the child failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return captured;
}

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // Searching on from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

const std::string kNotLoaded = "VESK Plugin [1.0.14] was not loaded by TeamSpeak!";

TEST(PluginUnloadTest, UnloadWithoutInitShowsTheNotLoadedBoxOnce) {
  std::string err = childStandardError([&] {
    platform::DynamicLibrary plugin;
    // Open then close with no init between them: the unload hook alone writes to stderr.
    if (!plugin.open(test::kPluginPath)) std::exit(2);
    plugin.close();
  });
  EXPECT_EQ(occurrences(err, kNotLoaded), 1) << err;
  EXPECT_NE(err.find("[VESK Message]"), std::string::npos);
}

TEST(PluginUnloadTest, UnloadAfterInitAndShutdownShowsNothing) {
  test::TempDir dir;
  std::string err = childStandardError([&] {
    // The working directory changes only in the child, so its log lands in the temporary directory
    // and the parent's directory stays as it was.
    std::filesystem::current_path(dir.path());
    sim::FakeHost host;
    platform::DynamicLibrary plugin;
    if (!plugin.open(test::kPluginPath)) std::exit(2);
    reinterpret_cast<void (*)(const HostFunctionTable)>(plugin.symbol("ts3plugin_setFunctionPointers"))(host.table());
    reinterpret_cast<int (*)()>(plugin.symbol("ts3plugin_init"))();
    reinterpret_cast<void (*)()>(plugin.symbol("ts3plugin_shutdown"))();
    plugin.close();
  });
  EXPECT_EQ(occurrences(err, kNotLoaded), 0) << err;
}

}  // namespace
}  // namespace vesk
