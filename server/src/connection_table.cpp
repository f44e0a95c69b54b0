/*
 * Keeps each admitted connection as one node that moves between the busy, idle and picked lists
 * while its ticket holds an iterator to it. Admission raises the open and per-peer counts, and the
 * ticket's destructor lowers them again. One mutex guards the lists and counts, and the close
 * callbacks run only after it is released.
 */
#include "connection_table.hpp"

#include <vector>

namespace tovaro::server {

ConnectionTable::ConnectionTable(Limits limits) : limits_(limits) {}

ConnectionTable::Ticket::Ticket(std::shared_ptr<ConnectionTable> table, asio::ip::address peer)
    : table_(std::move(table)), peer_(std::move(peer)) {
  entry_ = table_->busy_.emplace(table_->busy_.end());
}

// Leaves the source with a null table, so its destructor gives nothing back and takes no lock;
// `admit` relies on this, as its temporary ticket dies while the mutex is still held.
ConnectionTable::Ticket::Ticket(Ticket&& other) noexcept
    : table_(std::move(other.table_)), peer_(other.peer_), entry_(other.entry_) {}

ConnectionTable::Ticket::~Ticket() {
  if (table_ == nullptr) return;
  std::lock_guard lock(table_->mutex_);
  if (entry_->state == State::picked) --table_->closing_;
  table_->list_of(entry_->state).erase(entry_);
  auto it = table_->per_peer_.find(peer_);
  if (it != table_->per_peer_.end() && --it->second == 0) table_->per_peer_.erase(it);
  --table_->open_;
}

void ConnectionTable::Ticket::on_close(std::function<void()> close) {
  std::lock_guard lock(table_->mutex_);
  entry_->close = std::move(close);
}

void ConnectionTable::Ticket::idle() {
  bool stopping = false;
  {
    std::lock_guard lock(table_->mutex_);
    if (entry_->state != State::busy) return;
    // Splicing relinks the node without copying it, so `entry_` stays valid.
    table_->idle_.splice(table_->idle_.end(), table_->busy_, entry_);
    entry_->state = State::queued;
    stopping = table_->stopping_;
  }
  // Must follow the unlock, since `close_oldest` takes the same mutex.
  if (stopping) table_->close_oldest(std::numeric_limits<std::size_t>::max());
}

bool ConnectionTable::Ticket::busy() {
  std::lock_guard lock(table_->mutex_);
  if (entry_->state == State::picked) return false;  // kept until the ticket ends, for the count
  if (entry_->state == State::queued) {
    table_->busy_.splice(table_->busy_.end(), table_->idle_, entry_);
    entry_->state = State::busy;
  }
  return true;
}

std::list<ConnectionTable::Idle>& ConnectionTable::list_of(State state) {
  switch (state) {
    case State::queued:
      return idle_;
    case State::picked:
      return picked_;
    case State::busy:
      break;
  }
  return busy_;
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
  std::size_t picked = 0;
  {
    std::lock_guard lock(mutex_);
    // Connections already asked to close are as good as gone.
    const std::size_t staying = open_ - closing_;
    // Zero means work it out: with a limit of 100, 103 open and 1 closing, 102 stay and 3 are
    // picked, leaving 99. Comparing first keeps the unsigned subtraction from wrapping.
    if (count == 0)
      count = staying + 1 > limits_.connections ? staying + 1 - limits_.connections : 0;
    for (; picked < count && !idle_.empty(); ++picked) {
      auto& entry = idle_.front();
      entry.state = State::picked;
      ++closing_;
      if (entry.close) closing.push_back(std::move(entry.close));
      picked_.splice(picked_.end(), idle_, idle_.begin());
    }
  }
  // Outside the lock: a connection may end, and give its ticket back, right away.
  for (auto& close : closing) close();
  return picked;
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
    // Set before the sweep, so a connection going idle meanwhile is either already in the list or
    // sees the flag and sweeps itself.
    stopping_ = true;
  }
  close_oldest(std::numeric_limits<std::size_t>::max());
}

std::size_t ConnectionTable::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace tovaro::server
