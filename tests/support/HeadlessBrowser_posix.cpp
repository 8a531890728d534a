/*
 * Starts Chromium with posix_spawnp, its descriptors 3 and 4 tied to two pipes for
 * --remote-debugging-pipe, then creates a page target and attaches a flattened session whose id
 * goes with every later page command. Each request passes through command(), which writes a
 * zero-ended JSON message with a fresh id and reads messages through next() until the reply
 * carrying that id comes. Every other message goes to onEvent, which sets loaded_ and collects the
 * page's errors. next() keeps partial reads in received_ and splits them at zero bytes. The
 * destructor asks the browser to close, kills it after 5 s, closes both pipes and removes the
 * profile folder.
 */
#include "tests/support/HeadlessBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

// Passed to posix_spawnp so that Chromium inherits this process's environment.
extern char** environ;

namespace vesk::test {

namespace {

using Clock = std::chrono::steady_clock;
// The wait for each command's reply, and for a page's load, counted from when that wait starts.
constexpr auto kAnswer = std::chrono::seconds(30);

}  // namespace

HeadlessBrowser::HeadlessBrowser() {
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
  char profile[] = "/tmp/vesk-browser-XXXXXX";
  if (!mkdtemp(profile)) {
    error_ = "cannot make a profile folder";
    return;
  }
  profile_ = profile;
  int commands[2], answers[2];
  // All four ends are close-on-exec; the child keeps only the dup2 copies at 3 and 4, since dup2
  // clears that flag on the new descriptor.
  if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    error_ = "cannot make pipes";
    return;
  }
  // As root Chromium needs --no-sandbox; the background services it starts
  // by itself would try the network, which this machine refuses.
  std::vector<std::string> arguments = {"chromium",
                                        "--headless",
                                        "--no-sandbox",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--mute-audio",
                                        "--user-data-dir=" + profile_,
                                        "--remote-debugging-pipe",
                                        "about:blank"};
  // argv points into the strings of arguments, which therefore must outlive the spawn.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int code = posix_spawnp(&pid, "chromium", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so that once the browser exits a read on fromBrowser_
  // returns 0 and next() gives up.
  close(commands[0]);
  close(answers[1]);
  // Kept even when the spawn fails, so that the destructor closes them; pid_ then stays -1 and
  // started() is false.
  toBrowser_ = commands[1];
  fromBrowser_ = answers[0];
  if (code != 0) {
    error_ = "chromium cannot be started (scripts/install-deps.sh installs it)";
    return;
  }
  pid_ = pid;
  // A page of its own, with a session that reports what the page does.
  auto target = command("Target.createTarget", {{"url", "about:blank"}}, true);
  auto attached = target ? command("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, true)
                         : std::nullopt;
  if (!attached) {
    // error_ already holds the failing command's own text, set in command().
    error_ = "chromium gives no page: " + error_;
    return;
  }
  session_ = (*attached)["sessionId"].get<std::string>();
  // Enables the domains whose events onEvent reads: Page for the load event, Runtime for
  // exceptions and console calls, Log for entries such as failed resources.
  for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable"}) command(domain, nlohmann::json::object());
}

HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ > 0) {
    command("Browser.close", nlohmann::json::object(), true);
    // Closed, or ended after 5 s.
    for (int waited = 0; waitpid(pid_, nullptr, WNOHANG) == 0; waited += 10) {
      if (waited >= 5000) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      usleep(10000);
    }
  }
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  if (!profile_.empty()) std::filesystem::remove_all(profile_, ignored);
}

bool HeadlessBrowser::open(const std::string& path) {
  // Reset before navigating: the load event may arrive while command() waits for the navigate
  // reply, in which case onEvent sets loaded_ there and the loop below ends at once.
  loaded_ = false;
  // A relative path is resolved against the current working folder.
  std::string url = "file://" + std::filesystem::absolute(path).string();
  if (!command("Page.navigate", {{"url", url}})) return false;
  auto deadline = Clock::now() + kAnswer;
  while (!loaded_) {
    auto message = next(deadline);
    if (!message) {
      error_ = "the page " + url + " did not load in time";
      return false;
    }
    onEvent(*message);
  }
  return true;
}

std::optional<nlohmann::json> HeadlessBrowser::evaluate(const std::string& expression) {
  // awaitPromise holds the reply until a promise settles; returnByValue sends the value itself as
  // JSON rather than a reference to a page object.
  auto result = command("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (!result) return std::nullopt;
  if (result->contains("exceptionDetails")) {
    error_ = "the expression threw: " + (*result)["exceptionDetails"].dump();
    return std::nullopt;
  }
  // A result without a "value" key (an undefined result, for one) gives JSON null.
  return (*result)["result"].value("value", nlohmann::json());
}

// Scale factor 1 makes one CSS pixel one screen pixel; mobile lets the page's viewport tag take
// effect.
bool HeadlessBrowser::emulateScreen(int width, int height) {
  return command("Emulation.setDeviceMetricsOverride",
                 {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", true}})
      .has_value();
}

std::optional<std::string> HeadlessBrowser::screenshot() {
  auto layout = command("Page.getLayoutMetrics", nlohmann::json::object());
  if (!layout) return std::nullopt;
  // cssContentSize is the whole document's size, so with captureBeyondViewport the clip covers
  // content beyond the visible screen.
  const nlohmann::json& size = (*layout)["cssContentSize"];
  auto shot = command("Page.captureScreenshot",
                      {{"format", "png"},
                       {"captureBeyondViewport", true},
                       {"clip", {{"x", 0}, {"y", 0}, {"width", size["width"]}, {"height", size["height"]}, {"scale", 1}}}});
  if (!shot) return std::nullopt;
  // Base64, as the protocol carries it.
  const std::string text = (*shot)["data"].get<std::string>();
  static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  // Each digit adds 6 bits and a byte is taken whenever 8 are pending: four digits give 24 bits
  // and three bytes (counts 6, 12 to 4, 10 to 2, 8 to 0). Bits shifted past the top of the
  // unsigned wrap away and the mask keeps the low byte.
  for (char c : text) {
    const std::size_t digit = kDigits.find(c);
    if (digit == std::string::npos) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return bytes;
}

std::optional<nlohmann::json> HeadlessBrowser::command(const std::string& method, const nlohmann::json& params,
                                                       bool toBrowser) {
  if (toBrowser_ < 0) return std::nullopt;
  // Ids start at 1 and only grow; events carry no id, so value("id", 0) gives 0, which matches no
  // request.
  const int id = nextId_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!toBrowser) message["sessionId"] = session_;
  std::string text = message.dump();
  // A zero byte ends each message on the pipe, as the browser's side of the protocol expects.
  text.push_back('\0');
  // Loops because write may take only part of the text.
  for (std::size_t at = 0; at < text.size();) {
    ssize_t wrote = write(toBrowser_, text.data() + at, text.size() - at);
    if (wrote <= 0) {
      error_ = "chromium took no " + method;
      return std::nullopt;
    }
    at += static_cast<std::size_t>(wrote);
  }
  auto deadline = Clock::now() + kAnswer;
  for (;;) {
    auto answer = next(deadline);
    if (!answer) {
      error_ = "chromium did not answer " + method;
      return std::nullopt;
    }
    // Events before the reply, and late replies to commands that timed out, go to onEvent, which
    // ignores anything but its listed methods.
    if (answer->value("id", 0) != id) {
      onEvent(*answer);
      continue;
    }
    if (answer->contains("error")) {
      error_ = method + ": " + (*answer)["error"].dump();
      return std::nullopt;
    }
    return (*answer)["result"];
  }
}

std::optional<nlohmann::json> HeadlessBrowser::next(Clock::time_point deadline) {
  for (;;) {
    // A complete buffered message is returned before reading again; one read may bring several.
    auto end = received_.find('\0');
    if (end != std::string::npos) {
      // Parsed without exceptions; text that does not parse is dropped and the next message is
      // tried.
      nlohmann::json message = nlohmann::json::parse(received_.substr(0, end), nullptr, false);
      received_.erase(0, end + 1);
      if (!message.is_discarded()) return message;
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{fromBrowser_, POLLIN, 0};
    // poll gives 0 at the timeout and -1 on error, both ending the wait; less than 1 ms left
    // counts as reached.
    if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t got = read(fromBrowser_, chunk, sizeof chunk);
    // 0 means the browser closed its end.
    if (got <= 0) return std::nullopt;
    received_.append(chunk, static_cast<std::size_t>(got));
  }
}

void HeadlessBrowser::onEvent(const nlohmann::json& message) {
  const std::string method = message.value("method", "");
  const nlohmann::json& params = message.contains("params") ? message["params"] : nlohmann::json::object();
  if (method == "Page.loadEventFired") {
    loaded_ = true;
  } else if (method == "Runtime.exceptionThrown") {
    // Each kind of error is kept as one text, prefixed by where it came from.
    pageErrors_.push_back("exception: " + params["exceptionDetails"].dump());
  } else if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error") {
    pageErrors_.push_back("console.error: " + params["args"].dump());
  } else if (method == "Log.entryAdded" && params["entry"].value("level", "") == "error") {
    pageErrors_.push_back(params["entry"].value("source", "") + ": " + params["entry"].value("text", "") + " " +
                          params["entry"].value("url", ""));
  }
}

}  // namespace vesk::test
