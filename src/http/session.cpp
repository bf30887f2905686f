#include "http/session.h"

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/context/fiber.hpp>
#include <chrono>
#include <exception>

#include "common/logger.h"
#include "common/text.h"
#include "http/client_address.h"
#include "http/framing.h"
#include "http/http_date.h"
#include "http/load.h"
#include "http/loop_task.h"
#include "http/target.h"
#include "http/work_queue.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t kMaxLingerBytes = 4 << 20;
constexpr std::chrono::seconds kLingerTime{2};

// The status line and header fields as the wire carries them, in the fields' order. Sent with
// the body in one gather write: Beast's serializer walks a chain of buffer views per answer
// and was a third of the server's own CPU time on small answers.
std::string WireHead(const Response::header_type& head) {
  const std::string_view reason = head.reason();
  std::size_t size = 17 + reason.size();
  for (const auto& field : head) size += field.name_string().size() + field.value().size() + 4;
  std::string out;
  out.reserve(size);
  out += "HTTP/";
  out += static_cast<char>('0' + head.version() / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + head.version() % 10);
  out += ' ';
  out += std::to_string(head.result_int());
  out += ' ';
  out += reason;
  out += "\r\n";
  for (const auto& field : head) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string RemoteIp(const tcp::socket& socket) {
  beast::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

bool ExpectsContinue(const Request& req) {
  const auto it = req.find(bhttp::field::expect);
  return req.version() >= 11 && it != req.end() &&
         beast::iequals(common::Trim(it->value(), common::kHttpSpace), "100-continue");
}

// The router's panic guard catches what handlers throw; this catches what is left (out of
// memory while logging, say), so that no request takes an I/O or worker thread down.
template <class Dispatch>
auto Safely(const Request& req, Dispatch dispatch) -> decltype(dispatch()) {
  try {
    return dispatch();
  } catch (const std::exception& e) {
    common::LogPrintln(std::string("[Recovery] request failed: ") + e.what());
  } catch (const boost::context::detail::forced_unwind&) {
    throw;  // a parked handler's stack being unwound: not a failure of the request
  } catch (...) {
    common::LogPrintln("[Recovery] request failed");
  }
  return Response{bhttp::status::internal_server_error, req.version()};
}

void PlainBusy(Context& c) { c.Write(503, "text/plain; charset=utf-8", "503 Service Unavailable"); }

const RouteOptions kUnmatchedRoute{};

bool BodyForbidden(unsigned status) { return status / 100 == 1 || status == 204 || status == 304; }

}  // namespace

Session::Session(tcp::socket&& socket, ServerState& state)
    : stream_(std::move(socket)), state_(state) {
  remote_ip_ = RemoteIp(stream_.socket());
  beast::error_code ec;
  stream_.socket().set_option(tcp::no_delay(true), ec);
}

Session::~Session() {
  if (registered_) state_.Unregister(this);
}

void Session::Start() {
  state_.Register(this, weak_from_this());
  registered_ = true;
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
}

void Session::CloseIfIdle() {
  if (phase_ == Phase::kIdle) Close();
}

// While the server stops, an idle kept-alive connection stays open: the peer may be sending
// its next request at this very instant, and a proxy does not resend a POST on a connection
// closed under it. That request is answered with `Connection: close` instead.
void Session::WaitForRequest() {
  phase_ = Phase::kIdle;
  if (buffer_.size() > 0) return ReadHeader();  // a pipelined request is already here
  stream_.expires_after(state_.options.idle_timeout);
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            self->ReadHeader();
                          });
}

void Session::ReadHeader() {
  phase_ = Phase::kReading;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(state_.options.header_limit));
  // The limit is chosen per route once the header is known.
  parser_->body_limit(boost::none);
  stream_.expires_after(state_.options.read_timeout);
  ParseHeader();
}

// Fed from the buffer rather than read by the parser, so that the framing check sees the
// header's bytes as they came: the parser merges folded lines.
void Session::ParseHeader() {
  if (buffer_.size() > 0) {
    const auto data = buffer_.data();
    beast::error_code ec;
    const std::size_t used = parser_->put(data, ec);
    if (ec && ec != bhttp::error::need_more) return OnReadError(ec);
    if (parser_->is_header_done()) {
      const bool sound = UnambiguousFraming(
          std::string_view(static_cast<const char*>(data.data()), used), parser_->get());
      buffer_.consume(used);
      if (!sound) return Fail(400, "400 Bad Request");
      return OnHeader();
    }
    buffer_.consume(used);
  }
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            self->ParseHeader();
                          });
}

void Session::OnReadError(beast::error_code ec) {
  if (ec == bhttp::error::header_limit) {
    return Fail(431, "431 Request Header Fields Too Large");
  }
  if (ec == bhttp::error::body_limit) return OverLimit();
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return Fail(400, "400 Bad Request");
  }
  Close();  // timeout, reset, or the client left mid-request
}

void Session::OnHeader() {
  const auto& req = parser_->get();
  ctx_ = common::RequestContext{};
  const auto path = RequestPath(req.target());
  if (!path) return Fail(400, "400 Bad Request");
  match_ = state_.router.Find(req.method(), *path);
  client_ip_ = ClientAddress(req, remote_ip_, state_.options.trusted_proxies);
  if (parser_->is_done()) return Handle();
  // A body is on its way: the route's guards look at the header before it is read.
  if (auto refused = Safely(req, [&] { return state_.router.Admit(req, match_, client_ip_); })) {
    return Refuse(std::move(*refused));
  }
  const RouteOptions& route = match_.route ? match_.route->options : kUnmatchedRoute;
  const auto length = parser_->content_length();
  if (length && *length > route.body_limit) return OverLimit();
  parser_->body_limit(route.body_limit);
  auto lease = state_.body_budget.Reserve(length ? *length : route.body_limit);
  if (!lease) return Refuse(Busy(req));
  body_lease_ = std::move(*lease);
  if (!ExpectsContinue(req)) return ReadBody();
  asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->Close();
                      self->ReadBody();
                    });
}

void Session::OverLimit() {
  const RouteOptions& route = match_.route ? match_.route->options : kUnmatchedRoute;
  if (!route.over_limit) return Fail(413, "413 Request Entity Too Large");
  const auto& req = parser_->get();
  Refuse(
      Safely(req, [&] { return state_.router.Answer(req, match_, client_ip_, route.over_limit); }));
}

Response Session::Busy(const Request& req) {
  ++Load().busy_answers;
  const HandlerFunc busy = state_.options.busy ? state_.options.busy : HandlerFunc(PlainBusy);
  Response res = Safely(req, [&] { return state_.router.Answer(req, match_, client_ip_, busy); });
  res.set(bhttp::field::retry_after, "1");
  return res;
}

void Session::Refuse(Response res) {
  const bool body_unread = !parser_->is_done();
  request_ = std::make_shared<const Request>(parser_->release());
  parser_.reset();
  Send(std::move(res), body_unread);
}

void Session::ReadBody() {
  bhttp::async_read(stream_, buffer_, *parser_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->OnReadError(ec);
                      self->Handle();
                    });
}

void Session::Handle() {
  phase_ = Phase::kHandling;
  stream_.expires_never();
  request_ = std::make_shared<const Request>(parser_->release());
  parser_.reset();
  if (!match_.route || match_.route->options.runs == Runs::kInline) {
    return Send(Safely(
        *request_, [&] { return state_.router.Dispatch(*request_, match_, client_ip_, ctx_); }));
  }
  auto dispatch = [self = shared_from_this(), req = request_, match = match_,
                   client_ip = client_ip_, ctx = ctx_] {
    return Safely(*req, [&] { return self->state_.router.Dispatch(*req, match, client_ip, ctx); });
  };
  if (!Queue(std::move(dispatch))) return Send(Busy(*request_));
  // A handler that finished without parking has been answered already. A peek started now
  // would sit in front of the next read, and at the peer's close only the peek would learn
  // of it: the connection would wait, unread, for its idle timeout (or a draining shutdown's
  // grace).
  if (phase_ == Phase::kHandling) WatchDisconnect();
}

bool Session::Queue(std::function<Response()> dispatch) {
  // The answer goes out on the connection's loop; from a worker it is handed back to it first.
  auto deliver = [self = shared_from_this()](Response res, bool on_loop) {
    if (on_loop) return self->Send(std::move(res));
    asio::post(self->stream_.get_executor(),
               [self, res = std::move(res)]() mutable { self->Send(std::move(res)); });
  };
  const Runs runs = match_.route->options.runs;
  if (runs == Runs::kLoop) {
    LoopTask::Start(stream_.get_executor(), state_.workers, std::move(dispatch),
                    std::move(deliver));
    return true;
  }
  WorkQueue& queue = runs == Runs::kHashThreads ? state_.cpu_work : state_.workers;
  return queue.TryPost([dispatch = std::move(dispatch), deliver = std::move(deliver)] {
    deliver(dispatch(), false);
  });
}

// Best effort: the handler's data-access calls give up early when the client has closed.
// A peeking receive completes with end-of-stream only when the client really went away;
// pipelined bytes complete it without being consumed and end the watch.
void Session::WatchDisconnect() {
  const unsigned generation = ++watch_generation_;
  stream_.socket().async_receive(
      asio::buffer(peek_byte_), tcp::socket::message_peek,
      [self = shared_from_this(), generation](beast::error_code ec, std::size_t) {
        if (generation != self->watch_generation_ || self->phase_ != Phase::kHandling) return;
        if (ec && ec != asio::error::operation_aborted) self->ctx_.Cancel();
      });
}

template <class Done>
void Session::Write(Response res, bool head_only, Done done) {
  struct Wire {
    std::string head;
    std::string body;
  };
  auto wire = std::make_shared<Wire>(Wire{WireHead(res.base()), std::move(res.body())});
  if (head_only) wire->body.clear();
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(wire->head),
                                                  asio::buffer(wire->body)};
  asio::async_write(
      stream_, buffers,
      [wire, done = std::move(done)](beast::error_code ec, std::size_t) { done(ec); });
}

void Session::Send(Response res, bool body_unread) {
  if (phase_ == Phase::kClosed) return;
  ++watch_generation_;
  beast::error_code ignored;
  stream_.socket().cancel(ignored);  // ends the disconnect watch
  phase_ = Phase::kWriting;
  const bool keep_alive =
      !body_unread && request_->keep_alive() && !state_.stopping && !ctx_.cancelled();
  res.version(request_->version());
  res.keep_alive(keep_alive);
  res.set(bhttp::field::date,
          FormatHttpDate(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count()));
  if (BodyForbidden(res.result_int())) res.body().clear();
  res.prepare_payload();
  stream_.expires_after(state_.options.read_timeout);
  Write(std::move(res), request_->method() == bhttp::verb::head,
        [self = shared_from_this(), close = !keep_alive, body_unread](beast::error_code ec) {
          if (body_unread && !ec) return self->Linger(0);
          self->OnWrite(close, ec);
        });
}

void Session::OnWrite(bool close, beast::error_code ec) {
  if (ec || close) return Close();
  Finish();
  WaitForRequest();
}

void Session::Finish() {
  request_.reset();
  body_lease_.Release();
}

void Session::Fail(unsigned status, std::string body) {
  phase_ = Phase::kWriting;
  parser_.reset();
  Response res(static_cast<bhttp::status>(status), 11);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  stream_.expires_after(state_.options.read_timeout);
  Write(std::move(res), false, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->Close();
    self->Linger(0);
  });
}

// Closing with unread request bytes would reset the connection and could destroy the
// answer before the client reads it; so stop sending, then drain briefly.
void Session::Linger(std::size_t drained) {
  Finish();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (drained > kMaxLingerBytes) return Close();
  if (drained == 0) stream_.expires_after(kLingerTime);  // one deadline for the whole drain
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(16 * 1024), [self = shared_from_this(), drained](
                                                          beast::error_code ec, std::size_t n) {
    if (ec) return self->Close();
    self->Linger(drained + n);
  });
}

void Session::Close() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  Finish();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace http
