#pragma once
// The daemon link running on its own thread and runtime, with the window thread's ends of the
// two channels held by the test. Destroying it stops the runtime and joins the thread.

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "tovaro/overlay/net.hpp"

namespace tovaro::overlay::testing {

// "Connected", "Disconnected" or "Snapshot(<player names, comma-separated>)".
std::string describe(const NetEvent& event);

class LinkUnderTest {
 public:
  explicit LinkUnderTest(std::string address);
  ~LinkUnderTest();

  // Waits until `n` events have arrived in all (or `timeout` passes) and returns every event
  // received so far, described.
  std::vector<std::string> wait_events(std::size_t n, std::chrono::milliseconds timeout);
  // Every event received so far, described, after waiting `settle` for stragglers.
  std::vector<std::string> events_after(std::chrono::milliseconds settle);

  CommandSender commands;

 private:
  explicit LinkUnderTest(std::string address, Channels channels);
  void drain();

  EventReceiver events_;
  std::vector<std::string> seen_;
  boost::asio::io_context io_;
  std::thread thread_;
};

}  // namespace tovaro::overlay::testing
