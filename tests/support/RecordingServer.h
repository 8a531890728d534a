#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/gamelink/ProcedureRegistry.h"

namespace vesk::test {

// A message server that is connected (unless told otherwise) and keeps the
// texts it is sent. Any thread.
class RecordingServer final : public MessageServer {
 public:
  int openMessageSource() override { return 1; }
  int closeMessageSource() override { return 1; }
  int sendMessage(Message* message) override {
    // Ownership passes here, so the message is deleted on every path; a null message is refused
    // with -1 and leaves no text.
    std::unique_ptr<Message> owned(message);
    std::lock_guard<std::mutex> guard(mutex_);
    if (owned) texts_.push_back(owned->getData());
    return owned ? 1 : -1;
  }
  Message* receiveMessage() override { return nullptr; }
  int isConnected() override { return connected ? 1 : 0; }
  int startMonitorMessageSource() override { return 1; }
  int stopMonitorMessageSource() override { return 1; }

  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return texts_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    texts_.clear();
  }

  bool connected = true;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace vesk::test
