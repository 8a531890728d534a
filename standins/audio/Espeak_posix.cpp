#include <spawn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "standins/audio/AudioFile.h"
#include "standins/audio/Speech.h"

extern char** environ;

namespace vesk::audio {

// The program rather than the library: it keeps espeak-ng's global state
// and its data files out of our processes, and needs no development
// package.
bool speakWithEspeak(const std::string& program, const std::string& line, const std::string& voice, int pitch,
                     std::vector<float>* samples) {
  char path[] = "/tmp/vesk-speech-XXXXXX.wav";
  int descriptor = mkstemps(path, 4);
  if (descriptor < 0) return false;
  close(descriptor);
  const std::string pitchText = std::to_string(pitch);
  std::vector<std::string> arguments = {program, "-w", path, "-v", voice, "-p", pitchText, "-s", "160", "--", line};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool waited = spawned == 0 && waitpid(child, &status, 0) == child;
  if (spawned == 0 && !waited) {
    // A signal for the caller (a Ctrl-C) ended the wait: espeak-ng goes too.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  bool spoke = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::string error;
  spoke = spoke && readMono(path, samples, &error) && !samples->empty();
  unlink(path);
  return spoke;
}

}  // namespace vesk::audio
