/*
 * Wraps one gameclient::Link for the tools: connect opens it at the address from linkAddress, send
 * and receive pass bytes through it, and close drops it. Without an open link, send answers false
 * and receive answers Closed.
 */
#include "tools/pipeclient/PipeClient.h"


#include "gameclient/src/Link.h"

namespace vesk::tools {

using gameclient::Link;

PipeClient::PipeClient() = default;
PipeClient::~PipeClient() = default;

bool PipeClient::connect(std::string* error) {
  // An earlier link is dropped first, so a repeated connect never holds two.
  close();
  gameclient::LinkAddress address = gameclient::linkAddress();
  unsigned code = 0;
  switch (gameclient::openLink(address, &link_, &code)) {
    case Link::Opened::Yes:
      return true;
    case Link::Opened::Busy:
      *error = "the VESK game link " + address.shown + " is busy with another client";
      return false;
    case Link::Opened::BridgeUnreadable:
      *error = "the bridge file " + address.bridgeFile + " cannot be read (error " + std::to_string(code) + ")";
      return false;
    case Link::Opened::BridgeStale:
      *error = "the bridge file " + address.bridgeFile + " is stale (error " + std::to_string(code) + ")";
      return false;
    // These three outcomes share one message, carrying the code openLink set.
    case Link::Opened::NoPlugin:
    case Link::Opened::BridgeMissing:
    case Link::Opened::Failed:
      *error = "no VESK plugin is listening on " + address.shown + " (error " + std::to_string(code) + ")";
      return false;
  }
  // Reached only for an outcome value the switch does not name.
  return false;
}

bool PipeClient::send(const std::string& bytes) { return link_ && link_->send(bytes.data(), bytes.size()); }

PipeClient::Receive PipeClient::receive(std::string* bytes, std::chrono::milliseconds timeout) {
  if (!link_) return Receive::Closed;
  std::string_view received;
  switch (link_->receive(timeout, &received)) {
    case Link::Received::Message:
      bytes->assign(received);
      return Receive::Message;
    // An oversized message counts as a timeout, so the caller keeps the link; Gone and Interrupted
    // end as Closed.
    case Link::Received::TimedOut:
    case Link::Received::Oversized:
      return Receive::Timeout;
    case Link::Received::Gone:
    case Link::Received::Interrupted:
      break;
  }
  return Receive::Closed;
}

void PipeClient::close() { link_.reset(); }

}  // namespace vesk::tools
