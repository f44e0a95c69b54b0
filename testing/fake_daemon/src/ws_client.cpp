/*
 * Wraps Beast's synchronous WebSocket calls, so each operation runs on the calling thread and the
 * io_context is never run. The constructor connects and shakes hands; after that, send throws on
 * failure while read hands the error back in the Frame.
 */
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <tovaro/testing/ws_client.hpp>

namespace tovaro::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
};

WsClient::WsClient(std::uint16_t port, const std::string& path) : impl_(std::make_unique<Impl>()) {
  auto& stream = beast::get_lowest_layer(impl_->ws);
  stream.expires_after(std::chrono::seconds(5));
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.socket().set_option(tcp::no_delay(true));
  impl_->ws.handshake("127.0.0.1", path);
}

WsClient::~WsClient() = default;

void WsClient::send(const std::string& text) {
  beast::get_lowest_layer(impl_->ws).expires_after(std::chrono::seconds(3));
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

WsClient::Frame WsClient::read(std::chrono::milliseconds timeout) {
  beast::get_lowest_layer(impl_->ws).expires_after(timeout);
  // A fresh buffer for each call, so a Frame holds the data of one message and nothing from the
  // last.
  beast::flat_buffer buffer;
  Frame frame;
  impl_->ws.read(buffer, frame.ec);
  frame.text = impl_->ws.got_text();
  frame.data = beast::buffers_to_string(buffer.data());
  return frame;
}

WsClient::Frame WsClient::read_until(const std::string& needle, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so frames that don't match use up the budget: if they took 1200 ms
  // of 3000, the next read is given 1800. Those frames are discarded.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return {false, {}, beast::error::timeout};
    Frame frame = read(left);
    if (frame.ec || frame.data.find(needle) != std::string::npos) return frame;
  }
}

void WsClient::close() {
  // Errors are dropped so that closing a connection the server has already ended doesn't throw.
  beast::error_code ignored;
  beast::get_lowest_layer(impl_->ws).expires_after(std::chrono::seconds(3));
  impl_->ws.close(websocket::close_code::normal, ignored);
}

void WsClient::drop() {
  beast::get_lowest_layer(impl_->ws).close();
}

}  // namespace tovaro::testing
