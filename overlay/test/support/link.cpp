/*
 * Runs the daemon link on a thread of its own and turns the events it sends back into texts.
 * Events cross over through the channel, and seen_ is touched only by the calling thread. It only
 * grows, so both waiting methods return the whole history, not just what is new.
 */
#include "support/link.hpp"

namespace tovaro::overlay::testing {

std::string describe(const NetEvent& event) {
  if (std::holds_alternative<Connected>(event)) return "Connected";
  if (std::holds_alternative<Disconnected>(event)) return "Disconnected";
  std::string names;
  for (const auto& player : std::get<Snapshot>(event).party->players) {
    if (!names.empty()) names += ',';
    names += player.name;
  }
  return "Snapshot(" + names + ")";
}

LinkUnderTest::LinkUnderTest(std::string address)
    : LinkUnderTest(std::move(address), make_channels()) {}

LinkUnderTest::LinkUnderTest(std::string address, Channels channels)
    : commands(std::move(channels.command_sender)),
      events_(std::move(channels.event_receiver)),
      io_(1) {
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  net::spawn(io_, std::move(address), std::move(channels.event_sender),
             std::move(channels.command_receiver));
  thread_ = std::thread([this] { io_.run(); });
}

LinkUnderTest::~LinkUnderTest() {
  io_.stop();
  thread_.join();
}

void LinkUnderTest::drain() {
  while (auto event = events_.try_recv()) seen_.push_back(describe(*event));
}

std::vector<std::string> LinkUnderTest::wait_events(std::size_t n,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Drains before the first check, so events already waiting count even with a zero timeout.
  for (drain(); seen_.size() < n && std::chrono::steady_clock::now() < deadline; drain()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return seen_;
}

std::vector<std::string> LinkUnderTest::events_after(std::chrono::milliseconds settle) {
  std::this_thread::sleep_for(settle);
  drain();
  return seen_;
}

}  // namespace tovaro::overlay::testing
