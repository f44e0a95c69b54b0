/*
 * Opening, idling and closing connections all meet here under one mutex, which guards the counts,
 * the idle list and the flags of its entries. Admission counts a connection and returns a ticket,
 * whose destructor takes the count back. Between requests the ticket shares an entry with the idle
 * list, so a pick made by the table is visible to the ticket afterwards.
 */
#include "connection_table.hpp"

#include <vector>

namespace tovaro::server {

ConnectionTable::ConnectionTable(Limits limits) : limits_(limits) {}

ConnectionTable::Ticket::Ticket(std::shared_ptr<ConnectionTable> table, asio::ip::address peer)
    : table_(std::move(table)), peer_(std::move(peer)) {}

// The move leaves `other.table_` null, which tells the destructor that it has nothing to give
// back.
ConnectionTable::Ticket::Ticket(Ticket&& other) noexcept
    : table_(std::move(other.table_)), peer_(other.peer_), idle_(std::move(other.idle_)) {}

ConnectionTable::Ticket::~Ticket() {
  if (table_ == nullptr) return;
  std::lock_guard lock(table_->mutex_);
  if (idle_ && idle_->queued) table_->idle_.erase(idle_->place);
  if (idle_ && idle_->picked) --table_->closing_;
  auto it = table_->per_peer_.find(peer_);
  // Dropping a peer at zero keeps the map to addresses with open connections.
  if (it != table_->per_peer_.end() && --it->second == 0) table_->per_peer_.erase(it);
  --table_->open_;
}

void ConnectionTable::Ticket::idle(std::function<void()> close) {
  auto entry = std::make_shared<Idle>();
  entry->close = std::move(close);
  bool stopping = false;
  {
    std::lock_guard lock(table_->mutex_);
    entry->place = table_->idle_.insert(table_->idle_.end(), entry);
    entry->queued = true;
    idle_ = std::move(entry);
    stopping = table_->stopping_;
  }
  // Runs after the lock is released, because `close_oldest` takes the same non-recursive mutex.
  if (stopping) table_->close_oldest(std::numeric_limits<std::size_t>::max());
}

bool ConnectionTable::Ticket::busy() {
  std::lock_guard lock(table_->mutex_);
  if (!idle_) return true;
  if (!idle_->queued) return false;  // picked: kept until the ticket ends, for the count
  auto entry = std::move(idle_);
  table_->idle_.erase(entry->place);
  return true;
}

std::optional<ConnectionTable::Ticket> ConnectionTable::admit(const asio::ip::address& peer) {
  std::lock_guard lock(mutex_);
  auto& count = per_peer_[peer];
  if (count >= limits_.per_peer) return std::nullopt;
  ++count;
  ++open_;
  return Ticket(shared_from_this(), peer);
}

std::size_t ConnectionTable::close_oldest(std::size_t count) {
  std::vector<std::function<void()>> closing;
  {
    std::lock_guard lock(mutex_);
    // Connections already asked to close are as good as gone.
    const std::size_t staying = open_ - closing_;
    // Zero means "work out the number": with a limit of 100, 100 staying gives 1 and 103 gives 4,
    // leaving 99; 99 staying gives 0.
    if (count == 0)
      count = staying + 1 > limits_.connections ? staying + 1 - limits_.connections : 0;
    while (closing.size() < count && !idle_.empty()) {
      auto entry = std::move(idle_.front());
      idle_.pop_front();
      entry->queued = false;
      entry->picked = true;
      ++closing_;
      closing.push_back(std::move(entry->close));
    }
  }
  // Outside the lock: a connection may end, and give its ticket back, right away.
  for (auto& close : closing) close();
  return closing.size();
}

std::size_t ConnectionTable::make_room() {
  return close_oldest(0);
}

std::size_t ConnectionTable::make_room_now() {
  return close_oldest(1);
}

void ConnectionTable::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set before the sweep, so an entry queued too late for it sees the flag in `idle`.
    stopping_ = true;
  }
  close_oldest(std::numeric_limits<std::size_t>::max());
}

std::size_t ConnectionTable::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace tovaro::server
