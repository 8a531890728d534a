#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/core/LogFile.h"
#include "tests/support/TempDir.h"

namespace vesk::test {

// The message parts of the log lines in a log file's content.
inline std::vector<std::string> messageLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = content.substr(start, end - start);
    lines.push_back(line.substr(line.find("] ") + 2));
  }
  return lines;
}

// Makes a fresh log file the process-wide log while alive, and reads back
// the message parts of its lines.
class LogCapture {
 public:
  LogCapture() : log_(std::make_unique<LogFile>(dir_.file("vesk.log").c_str())) { setProcessLog(log_.get()); }
  ~LogCapture() { setProcessLog(nullptr); }

  std::vector<std::string> lines() const {
    log_->flush();
    return messageLines(readFile(dir_.file("vesk.log")));
  }

  int count(const std::string& message) const {
    int n = 0;
    for (const std::string& line : lines()) n += line == message ? 1 : 0;
    return n;
  }

  int countStartingWith(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : lines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  TempDir dir_;
  std::unique_ptr<LogFile> log_;
};

}  // namespace vesk::test
