#pragma once

// A real browser for the tests of our web pages: headless Chromium (Debian's
// chromium package), driven over its DevTools protocol on a pipe (JSON
// messages ended by a zero byte, ours on its descriptor 3, its own on 4).
// It loads a page, evaluates an expression in it, and keeps every error the
// page caused: console errors, uncaught exceptions, resources that failed
// to load. Offline: nothing reaches the network. One thread.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

class HeadlessBrowser {
 public:
  // Starts Chromium with a profile folder of its own; started() tells.
  HeadlessBrowser();
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  // Opens the file's page and waits for its load event; false (see error())
  // when it does not load in time.
  bool open(const std::string& path);
  // The value of a JavaScript expression in the page; a promise is awaited.
  // Nothing (see error()) when it throws or does not answer in time.
  std::optional<nlohmann::json> evaluate(const std::string& expression);
  // Shows pages as a phone's browser of that many CSS pixels does (a page's
  // viewport tag applies); false (see error()) when refused.
  bool emulateScreen(int width, int height);
  // The whole page as rendered, as PNG bytes: as wide as the document, so a
  // page wider than the screen shows so. Nothing (see error()) on failure.
  std::optional<std::string> screenshot();
  // The errors the page caused so far, one text each.
  const std::vector<std::string>& pageErrors() const { return pageErrors_; }

 private:
  // Sends a command (to the page's session unless toBrowser) and returns
  // its result, handling the events that come meanwhile.
  std::optional<nlohmann::json> command(const std::string& method, const nlohmann::json& params, bool toBrowser = false);
  // The next message, or nothing at the deadline or the browser's end.
  std::optional<nlohmann::json> next(std::chrono::steady_clock::time_point deadline);
  void onEvent(const nlohmann::json& message);

  int pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string profile_;
  std::string received_;
  std::string session_;
  int nextId_ = 1;
  bool loaded_ = false;
  std::string error_;
  std::vector<std::string> pageErrors_;
};

}  // namespace vesk::test
