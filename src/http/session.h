#pragma once

#include <array>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/request_context.h"
#include "http/body_budget.h"
#include "http/router.h"
#include "http/server_state.h"

namespace http {

// One client connection. Every step runs on the event loop (one thread) the connection was
// accepted onto: wait for a request (idle timeout), read its header (read timeout from then
// on) and check its framing, let the route's header guards look at it, choose the body
// limit from the matched route and reserve the body's bytes, read the body, dispatch inline,
// on the event loop or on a bounded worker queue, write the answer, and go round again while
// keep-alive holds.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket&& socket, ServerState& state);
  ~Session();

  void Start();
  boost::beast::tcp_stream::executor_type executor() { return stream_.get_executor(); }
  // Called on the connection's loop when the shutdown grace has run out: a connection waiting
  // for its next request closes; one with a request under way is left as it is.
  void CloseIfIdle();

 private:
  enum class Phase { kIdle, kReading, kHandling, kWriting, kClosed };

  void WaitForRequest();
  void ReadHeader();
  // Parses what the buffer holds of the header, reading more until it is whole.
  void ParseHeader();
  void OnHeader();
  void ReadBody();
  void Handle();
  // Posts a blocking handler to its queue; false when the queue is full.
  bool Queue(std::function<Response()> dispatch);
  void WatchDisconnect();
  // Writes the answer; with `body_unread` the connection closes after it.
  void Send(Response res, bool body_unread = false);
  // Answers from the header alone; a body still on its way is left unread.
  void Refuse(Response res);
  // The route's answer to a body over its limit.
  void OverLimit();
  // The answer to a request refused for want of capacity.
  Response Busy(const Request& req);
  // Writes the answer (only its head for a HEAD request), then calls `done`.
  template <class Done>
  void Write(Response res, bool head_only, Done done);
  void OnWrite(bool close, boost::beast::error_code ec);
  // What the current request holds is given back once it is answered.
  void Finish();
  // Answers a request that cannot be read on, then closes.
  void Fail(unsigned status, std::string body);
  void Linger(std::size_t drained);
  void Close();
  // Fails or closes for a read error, depending on whether the client sent bad HTTP.
  void OnReadError(boost::beast::error_code ec);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  ServerState& state_;
  std::string remote_ip_;
  std::string client_ip_;
  Phase phase_ = Phase::kIdle;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<const Request> request_;
  Match match_;
  common::RequestContext ctx_;
  BodyBudget::Lease body_lease_;
  unsigned watch_generation_ = 0;
  std::array<char, 1> peek_byte_{};  // target of the disconnect watch's peek
  bool registered_ = false;
};

}  // namespace http
