#include "tovaro/server/link_stream.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <sys/epoll.h>

namespace tovaro::server {

LinkIo::LinkIo(asio::io_context& context) : service(context) {
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return;  // the connections then simply go through the queue
  ready_.emplace(context, epoll);
}

LinkIo::~LinkIo() = default;

void LinkIo::shutdown() {
  // A pending read's handler owns the task reading the connection, which owns the
  // connection: take the handlers out and let them go, so nothing keeps the other alive.
  std::vector<LinkCompletion> handlers;
  for (auto& [key, stream] : streams_) {
    if (stream->pending_) handlers.push_back(stream->take_pending());
  }
  for (Due& due : due_) handlers.push_back(std::move(due.handler));
  due_.clear();
  handlers.clear();
  ready_.reset();
}

std::size_t LinkIo::run_ready() {
  if (!ready_ || (due_.empty() && pending_reads_ == 0)) return 0;
  std::size_t done = 0;
  // Only what is due now: a handler may start the next write, due on the next call.
  for (std::size_t n = due_.size(); n > 0 && !due_.empty(); --n, ++done) {
    Due due = std::move(due_.front());
    due_.pop_front();
    std::move(due.handler)(due.ec, due.size);
  }
  std::array<epoll_event, 64> events;
  int count = pending_reads_ == 0
                  ? 0
                  : ::epoll_wait(ready_->native_handle(), events.data(), events.size(), 0);
  // Oldest connection first: its join started first and is the nearest to its end.
  std::sort(events.begin(), events.begin() + std::max(count, 0),
            [](const epoll_event& a, const epoll_event& b) { return a.data.u64 < b.data.u64; });
  for (int i = 0; i < count; ++i) {
    // A handler run earlier in this round may have ended another connection.
    auto it = streams_.find(events[static_cast<std::size_t>(i)].data.u64);
    if (it == streams_.end()) continue;
    it->second->on_ready();
    ++done;
  }
  // The wait on the set only fires on new readiness: come back for what this round left.
  if (count == static_cast<int>(events.size())) {
    asio::post(ready_->get_executor(), [this] { run_ready(); });
  }
  return done;
}

std::uint64_t LinkIo::add(LinkStream& stream) {
  std::uint64_t key = next_key_++;
  streams_.emplace(key, &stream);
  return key;
}

void LinkIo::remove(std::uint64_t key) { streams_.erase(key); }

bool LinkIo::arm(int fd, std::uint64_t key, bool first) {
  if (!ready_) return false;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = key;
  return ::epoll_ctl(ready_->native_handle(), first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) ==
         0;
}

void LinkIo::disarm(int fd) {
  if (ready_) ::epoll_ctl(ready_->native_handle(), EPOLL_CTL_DEL, fd, nullptr);
}

void LinkIo::complete_soon(LinkCompletion handler, boost::system::error_code ec,
                           std::size_t size) {
  due_.push_back(Due{std::move(handler), ec, size});
  // Nobody runs the set after each handler: have the queue do it.
  if (!served_by_owner_ && !run_posted_ && ready_) {
    run_posted_ = true;
    asio::post(ready_->get_executor(), [this] {
      run_posted_ = false;
      run_ready();
    });
  }
}

void LinkIo::read_started() {
  ++pending_reads_;
  wait_for_ready();
}

void LinkIo::read_ended() {
  // With no read left, the wait on the set would keep the context busy for nothing.
  if (--pending_reads_ == 0 && waiting_ && ready_) ready_->cancel();
}

void LinkIo::wait_for_ready() {
  if (waiting_ || !ready_ || pending_reads_ == 0) return;
  waiting_ = true;
  ready_->async_wait(asio::posix::descriptor_base::wait_read, [this](boost::system::error_code) {
    waiting_ = false;
    run_ready();
    wait_for_ready();
  });
}

LinkStream::LinkStream(const executor_type& executor) : inner_(executor) {}

LinkStream::~LinkStream() {
  close_reads();
  if (io_) io_->remove(key_);
}

void LinkStream::serve_ahead() {
  if (io_) return;
  const executor_type executor = inner_.get_executor();
  const auto* io = executor.target<asio::io_context::executor_type>();
  if (!io) return;  // everything goes through the queue
  auto& link_io = asio::use_service<LinkIo>(io->context());
  boost::system::error_code ec;
  inner_.socket().non_blocking(true, ec);
  if (!link_io.usable() || ec) return;
  io_ = &link_io;
  key_ = link_io.add(*this);
}

void LinkStream::close() {
  close_reads();
  inner_.close();
}

void LinkStream::close_reads() {
  if (!io_) return;
  // A socket closed already (a timed-out write closes it) has left the set by itself, and
  // its number may belong to another connection by now.
  if (registered_ && inner_.socket().is_open()) io_->disarm(inner_.socket().native_handle());
  registered_ = false;
  if (pending_) post_completion(take_pending(), asio::error::operation_aborted, 0);
}

void LinkStream::start_read(std::vector<asio::mutable_buffer> buffers, LinkCompletion handler) {
  if (!inner_.socket().is_open()) {
    post_completion(std::move(handler), asio::error::bad_descriptor, 0);
    return;
  }
  if (!io_->arm(inner_.socket().native_handle(), key_, !registered_)) {
    // The queue's way, then.
    inner_.async_read_some(buffers, asio::bind_executor(get_executor(), std::move(handler)));
    return;
  }
  registered_ = true;
  buffers_ = std::move(buffers);
  pending_.emplace(std::move(handler));
  io_->read_started();
}

void LinkStream::on_ready() {
  if (!pending_) return;
  boost::system::error_code ec;
  std::size_t size = inner_.socket().read_some(buffers_, ec);
  if (would_block(ec)) {
    if (io_->arm(inner_.socket().native_handle(), key_, false)) return;
  }
  take_pending()(ec, size);
}

void LinkStream::post_completion(LinkCompletion handler, boost::system::error_code ec,
                                 std::size_t size) {
  asio::post(inner_.get_executor(),
             [handler = std::move(handler), ec, size]() mutable { std::move(handler)(ec, size); });
}

LinkCompletion LinkStream::take_pending() {
  LinkCompletion handler = std::move(*pending_);
  pending_.reset();
  buffers_.clear();
  io_->read_ended();
  return handler;
}

}  // namespace tovaro::server
