/*
 * Serves HTTP/1.1 on the loopback interface, with Boost.Asio for the I/O and Boost.Beast for
 * parsing. An accepted connection is registered, reads a header and asks the router for a route;
 * it then answers, reads a body for the handler or becomes an event stream. Its steps run on its
 * own strand, while blocking handlers go to a worker pool and post their result back. The
 * registry, under the server's lock, counts connections and picks which to close when a cap is
 * passed. The order of use is listen(), serve(), stop().
 */
#include "platform/virtual/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace quintava::platform::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One chunk of a chunked body.
std::string chunk(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string size;
  // The second condition makes zero come out as "0" instead of an empty size. For 26 bytes the
  // digits are a and then 1 put in front: "1a". Empty data gives "0\r\n\r\n", which ends a chunked
  // body, so callers must not send it as ordinary data.
  for (auto n = data.size(); n > 0 || size.empty(); n /= 16) size.insert(size.begin(), digits[n % 16]);
  std::string out;
  out.reserve(size.size() + data.size() + 4);
  out.append(size).append("\r\n").append(data).append("\r\n");
  return out;
}

Response plain_error(int status, std::string_view text) {
  // The text is only wrapped in quotes, not escaped, so it must hold no quote, backslash or
  // control character.
  return json_response(status, "\"" + std::string(text) + "\"");
}

}  // namespace

std::size_t Request::header_count(std::string_view name) const {
  // Stored names are already in lower case from on_header(), so lowering the wanted name is enough
  // for a match that ignores case.
  auto wanted = lower(name);
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == wanted; }));
}

std::string Request::header(std::string_view name) const {
  auto wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  // A missing field and an empty one look the same here; header_count() tells them apart.
  return "";
}

std::string Request::param(std::string_view name) const {
  // Parameter names are compared exactly, and the first of several wins.
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return "";
}

Route Route::answer(Response response) {
  Route route;
  route.response = std::move(response);
  return route;
}

Route Route::read(std::size_t body_limit, std::function<Response(Request&)> handle, bool blocking) {
  Route route;
  // The router decides from the header alone; handle runs once the body is complete, on the worker
  // pool when blocking is set and on the connection's strand otherwise.
  route.kind = Kind::read;
  route.body_limit = body_limit;
  route.handle = std::move(handle);
  route.blocking = blocking;
  return route;
}

Route Route::open(std::shared_ptr<StreamSource> stream) {
  Route route;
  route.kind = Kind::stream;
  route.stream = std::move(stream);
  return route;
}

Response json_response(int status, const std::string& json_text) {
  return {status, {{"Content-Type", "application/json"}}, json_text};
}

std::size_t connection_cap(std::size_t wanted) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
  // Three quarters of the soft limit go to connections and the rest is left for other files: a
  // limit of 1024 allows 768. The floor of 16 applies to very low limits, and the result never
  // exceeds wanted.
  return std::min<std::size_t>(wanted, std::max<std::size_t>(files.rlim_cur / 4 * 3, 16));
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A broken or cut-off escape such as "%4" or "%zz" is copied as it stands. Decoded bytes are
    // not looked at again: "%2541" becomes "%41", and "%2B" stays a plus even when plus means
    // space.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

class Connection;

struct Server::Impl {
  explicit Impl(Limits limits) : limits(limits), workers(limits.workers) {
    // From here on the field, not the parameter of the same name, holds the cap that applies.
    this->limits.max_connections = connection_cap(limits.max_connections);
  }

  void accept();
  // Registers a new connection; false when it must be closed at once (the server is full).
  bool admit(const std::shared_ptr<Connection>& connection);
  // A connection starts or stops waiting for a request header (or lingers after its last answer);
  // over the caps, the oldest waiting connections are closed.
  void enter_waiting(Connection& connection);
  void leave_waiting(Connection& connection);
  void forget(Connection& connection);
  void stop();
  // The caller must hold lock, which is not recursive.
  void leave_waiting_locked(Connection& connection);

  Limits limits;
  Router router;

  // The registry outlives the I/O context below: connections that the context destroys leave it.
  mutable std::mutex lock;
  // One counter supplies both connection ids and waiting positions. It is raised before use, so 0
  // never occurs and can mean "not waiting".
  std::uint64_t sequence = 0;
  // Weak pointers, so the registry keeps no connection alive; the handlers of its pending
  // operations do that.
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> open;
  std::map<std::uint64_t, std::weak_ptr<Connection>> waiting;  // by the time they began to wait
  std::unordered_map<std::string, std::map<std::uint64_t, std::weak_ptr<Connection>>> waiting_by_peer;

  net::thread_pool workers;
  net::io_context context;
  // Keeps context.run() from returning while nothing is pending; stop() resets it.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard{context.get_executor()};
  tcp::acceptor acceptor{net::make_strand(context)};
  // It shares the acceptor's strand, so a retry and an accept do not run at the same time.
  net::steady_timer accept_retry{acceptor.get_executor()};
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  int port = 0;

 private:
  // The oldest waiting connection of `from`, taken off the waiting lists; under the lock.
  std::weak_ptr<Connection> take_oldest(std::map<std::uint64_t, std::weak_ptr<Connection>>& from);
};

// One client connection, driven on its own strand: requests one after another, or one event stream.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The timers take their executor from socket_ and the buffer its size from limits_, so those two
  // members must stay declared before them.
  Connection(Server::Impl& server, tcp::socket socket, std::uint64_t id, std::string peer)
      : server_(server),
        limits_(server.limits),
        socket_(std::move(socket)),
        watchdog_(socket_.get_executor()),
        ping_(socket_.get_executor()),
        buffer_(limits_.header_bytes + 16 * 1024),
        id_(id),
        peer_(std::move(peer)) {}

  ~Connection() {
    // Reached with a source only if close() did not run, as when the I/O context is destroyed with
    // operations pending; close() resets source_, so closed() is not repeated here.
    if (source_) source_->closed();
    server_.forget(*this);
  }

  void begin() { wait_request(); }

  net::any_io_executor executor() { return socket_.get_executor(); }

  // Closes the connection from any thread.
  void close_soon() {
    // The connection's state belongs to its strand, so other threads post the close there; self
    // keeps the object alive until it runs.
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  std::uint64_t id() const { return id_; }
  const std::string& peer() const { return peer_; }
  std::uint64_t waiting_since = 0;  // 0: not waiting; guarded by the server's lock

 private:
  // Deadlines: one timer per connection; moving the deadline re-arms it. The check against the
  // current deadline ignores a wait that ended just as the deadline moved.
  void set_deadline(Clock::duration from_now) {
    if (closed_) return;  // a closed connection keeps no timer waiting
    deadline_ = Clock::now() + from_now;
    watchdog_.expires_at(deadline_);
    watchdog_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec && Clock::now() >= self->deadline_) self->close();
    });
  }
  void clear_deadline() {
    // Cancelling does not recall a wait that has already completed and is queued; with the
    // deadline at its maximum, that handler finds nothing due.
    deadline_ = Clock::time_point::max();
    watchdog_.cancel();
  }

  void wait_request() {
    if (closed_) return;
    // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
    parser_->body_limit(boost::none);  // each route sets its own once the header is read
    server_.enter_waiting(*this);
    // Bytes already in buffer_ would not wake a wait on the socket, so a pipelined request is read
    // straight away.
    if (first_ || buffer_.size() > 0) return read_header();
    // A kept-alive connection may idle; once the next request starts, its header has its own time.
    set_deadline(limits_.idle_time);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->close();
      self->read_header();
    });
  }

  void read_header() {
    first_ = false;
    set_deadline(limits_.header_time);
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                               self->on_header(ec);
                             });
  }

  void on_header(const boost::system::error_code& ec) {
    // From here on the connection is busy and cannot be picked to make way for another.
    server_.leave_waiting(*this);
    if (ec == bhttp::error::header_limit) return refuse(plain_error(431, "The request header is too large"));
    // Malformed input gets a 400, while a client that simply ended or broke off is closed without
    // an answer.
    if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      return refuse(plain_error(400, "Bad request"));
    if (ec) return close();

    const auto& message = parser_->get();
    // A transfer coding other than chunked leaves the body's length unknown: the request is refused
    // rather than its body read as the next request.
    if (message.count(bhttp::field::transfer_encoding) > 0 && !parser_->chunked())
      return refuse(plain_error(400, "Bad request"));
    request_ = Request{};
    request_.method = std::string(message.method_string());
    std::string_view target = message.target();
    if (target.empty() || target[0] != '/') return refuse(plain_error(400, "Bad request"));
    auto question = target.find('?');
    // The query is split off and cut into pairs before decoding, so an encoded '?', '&' or '='
    // stays part of its path or value.
    request_.path = percent_decode(target.substr(0, question), false);
    if (question != std::string_view::npos) read_query(target.substr(question + 1));
    for (const auto& field : message) {
      // Checked before adding, so exactly header_fields fields pass and the next one is refused.
      // Repeated fields count one by one.
      if (request_.headers.size() >= limits_.header_fields)
        return refuse(plain_error(431, "The request has too many header fields"));
      request_.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
    }

    try {
      // The router runs on an I/O thread, before any body is read; one that blocks holds up that
      // thread for other connections.
      route_ = server_.router(request_);
    } catch (const std::exception&) {
      return refuse(plain_error(500, "The request failed"));
    }
    switch (route_.kind) {
      case Route::Kind::answer: {
        // An error ends the connection, so a refused client gets one small answer per connection
        // and cannot pile up answers it does not read.
        const bool keep_alive = parser_->is_done() && message.keep_alive() && route_.response.status < 400;
        return write(std::move(route_.response), keep_alive);
      }
      case Route::Kind::stream:
        return start_stream();
      case Route::Kind::read:
        if (parser_->is_done()) return handle();
        // A declared length is refused before any of the body is read and before a 100 Continue
        // invites it. A chunked body declares none, so the parser's limit catches it during
        // reading.
        if (auto length = parser_->content_length(); length && *length > route_.body_limit) return too_large();
        parser_->body_limit(route_.body_limit);
        if (lower(message[bhttp::field::expect]) == "100-continue") return send_continue();
        return begin_body();
    }
  }

  void read_query(std::string_view query) {
    while (!query.empty()) {
      // Clamping turns "not found" into the end of the text, so the last pair needs no special
      // case. "a=1&&b" yields a with "1" and b with an empty value; the empty pair is skipped.
      auto end = std::min(query.find('&'), query.size());
      auto pair = query.substr(0, end);
      auto equals = std::min(pair.find('='), pair.size());
      if (!pair.empty())
        request_.query.emplace_back(percent_decode(pair.substr(0, equals), true),
                                    percent_decode(pair.substr(std::min(equals + 1, pair.size())), true));
      query.remove_prefix(std::min(end + 1, query.size()));
    }
  }

  void send_continue() {
    // Static because async_write refers to the text without copying it, and it must last until the
    // write ends.
    static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    set_deadline(limits_.write_time);
    net::async_write(socket_, net::buffer(interim),
                     [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                       if (ec) return self->close();
                       self->begin_body();
                     });
  }

  void begin_body() {
    body_start_ = Clock::now();
    body_bytes_ = 0;
    // While this is set, close() reports the lost body through body_failed(false).
    reading_body_ = true;
    read_body();
  }

  // The body must keep the minimum rate after the grace time.
  void read_body() {
    // Time is counted from the start of the body, so a trickle of bytes does not restart it. At a
    // rate of 1000 bytes a second, 5000 bytes received extend the grace time by 5000 ms. The rate
    // must not be zero.
    auto allowed = limits_.body_grace + std::chrono::milliseconds(body_bytes_ * 1000 / limits_.body_rate);
    set_deadline(body_start_ + allowed - Clock::now());
    bhttp::async_read_some(socket_, buffer_, *parser_,
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                             self->on_body(ec, n);
                           });
  }

  void on_body(const boost::system::error_code& ec, std::size_t n) {
    body_bytes_ += n;
    if (ec == bhttp::error::body_limit) return too_large();
    if (ec) return close();
    if (parser_->is_done()) return handle();
    read_body();
  }

  void too_large() {
    // Cleared first, so a later close() does not report a second failure after body_failed(true)
    // has supplied the answer.
    reading_body_ = false;
    refuse(route_.body_failed ? route_.body_failed(true) : plain_error(413, "The request body is too large"));
  }

  void handle() {
    reading_body_ = false;
    // No deadline runs while the handler works; write() sets the next one.
    clear_deadline();
    request_.body = std::move(parser_->get().body());
    const bool keep_alive = parser_->get().keep_alive();
    if (!route_.blocking) return write(run_handler(), keep_alive);
    // The work guard keeps the I/O context running until the worker has posted its answer back to
    // the strand. Meanwhile the worker alone uses request_ and route_: with reading_body_ false,
    // close() leaves route_ alone.
    net::post(server_.workers, [self = shared_from_this(), keep_alive,
                                work = net::make_work_guard(socket_.get_executor())] {
      auto response = self->run_handler();
      net::post(self->socket_.get_executor(), [self, keep_alive, response = std::move(response)]() mutable {
        self->write(std::move(response), keep_alive);
      });
    });
  }

  Response run_handler() {
    try {
      return route_.handle(request_);
    } catch (const std::exception&) {
      return plain_error(500, "The request failed");
    }
  }

  // Answers and closes without reading what remains of the request.
  void refuse(Response response) { write(std::move(response), false); }

  void write(Response response, bool keep_alive) {
    // A blocking handler may finish after the connection was closed; its answer is then dropped.
    if (closed_) return;
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) response_.set(name, value);
    response_.set("X-Content-Type-Options", "nosniff");
    response_.body() = std::move(response.body);
    response_.keep_alive(keep_alive);
    // Works out the length fields from the body, so it has to follow the body's assignment.
    response_.prepare_payload();
    // Releases the handler and whatever it captured before the write begins.
    route_ = Route{};
    set_deadline(limits_.write_time);
    bhttp::async_write(socket_, response_,
                       [self = shared_from_this(), keep_alive](const boost::system::error_code& ec, std::size_t) {
                         if (ec) return self->close();
                         if (keep_alive) return self->wait_request();
                         self->linger();
                       });
  }

  // Stops sending, then reads and drops a bounded amount of what the client still sends, so that
  // the close does not reset the connection before the client has read the answer. The connection
  // has had its answer: over the caps it makes way like one waiting for a request.
  void linger() {
    server_.enter_waiting(*this);
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    lingered_ = 0;
    // Set once for the whole linger, not for each read, so time as well as linger_bytes bounds it.
    set_deadline(limits_.linger_time);
    drop_input();
  }

  void drop_input() {
    socket_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                              self->lingered_ += n;
                              if (ec || self->lingered_ >= self->limits_.linger_bytes) return self->close();
                              self->drop_input();
                            });
  }

  void start_stream() {
    source_ = std::move(route_.stream);
    route_ = Route{};
    clear_deadline();
    outgoing_ =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nTransfer-Encoding: chunked\r\n\r\n" +
        chunk(":\n\n");
    send_stream([](Connection& self) {
      // The connection owns the source, so a strong pointer in the source's callback would keep
      // both alive in a circle. The callback only posts to the strand, where pull() does the work.
      self.source_->start([weak = self.weak_from_this()] {
        if (auto connection = weak.lock())
          net::post(connection->socket_.get_executor(), [connection] { connection->pull(); });
      });
      self.watch_client();
      self.keep_alive_later();
      // Picks up text that the source already holds, without waiting for a first notice.
      self.pull();
    });
  }

  // Sends `outgoing_` (which carries `taken_`, the text taken from the source), then `then`.
  void send_stream(void (*then)(Connection&)) {
    // One write at a time: outgoing_ must not change until it ends, and pull() returns at once
    // while the flag is set.
    writing_ = true;
    set_deadline(limits_.write_time);
    net::async_write(socket_, net::buffer(outgoing_),
                     [self = shared_from_this(), then](const boost::system::error_code& ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) return self->close();
                       // Cleared only after success; on an error the text stays for close() to
                       // hand back.
                       self->taken_.clear();
                       self->clear_deadline();
                       self->last_write_ = Clock::now();
                       then(*self);
                     });
  }

  void pull() {
    // A notice that arrives during a write is not lost, because the completion of that write pulls
    // again unless it ends the stream.
    if (closed_ || writing_ || !source_) return;
    auto text = source_->take();
    if (!text) {
      outgoing_ = "0\r\n\r\n";
      return send_stream([](Connection& self) { self.close(); });
    }
    // Nothing to send for now. A chunk of empty text would end the body for the client.
    if (text->empty()) return;
    outgoing_ = chunk(*text);
    taken_ = std::move(*text);
    send_stream([](Connection& self) { self.pull(); });
  }

  void keep_alive_later() {
    if (closed_) return;
    ping_.expires_after(limits_.stream_keep_alive);
    ping_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->closed_) return;
      // The timer ticks at a fixed interval and skips a tick after recent output. With 10 seconds
      // and a last write at second 1, the tick at 10 sees 9 seconds and passes, and the one at 20
      // sends the comment.
      if (!self->writing_ && Clock::now() - self->last_write_ >= self->limits_.stream_keep_alive) {
        self->outgoing_ = chunk(":\n\n");
        self->send_stream([](Connection& connection) { connection.pull(); });
      }
      self->keep_alive_later();
    });
  }

  // A stream's client sends nothing more; its end (or an error) ends the stream at once.
  void watch_client() {
    socket_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                               std::size_t) {
      if (ec) return self->close();
      self->watch_client();
    });
  }

  void close() {
    // Several pending handlers may each call this as they fail; only the first has an effect.
    if (closed_) return;
    closed_ = true;
    // Those waiting for the request or the stream hear of the end before the client does.
    if (reading_body_ && route_.body_failed) route_.body_failed(false);
    reading_body_ = false;
    if (source_) {
      // What the client did not take goes back; a part of it may have reached the client.
      if (!taken_.empty()) source_->put_back(std::move(taken_));
      source_->closed();
      // Drops the source, so that neither pull() nor the destructor uses it again.
      source_.reset();
    }
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // The cancelled waits complete with an error and let go of the pointers that keep this object
    // alive.
    watchdog_.cancel();
    ping_.cancel();
    // Frees the place under the cap now, not when the last handler has gone.
    server_.forget(*this);
  }

  Server::Impl& server_;
  const Limits& limits_;
  tcp::socket socket_;
  net::steady_timer watchdog_;
  net::steady_timer ping_;
  Clock::time_point deadline_ = Clock::time_point::max();
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bhttp::response<bhttp::string_body> response_;
  Request request_;
  Route route_;
  Clock::time_point body_start_;
  std::size_t body_bytes_ = 0;
  // Input that is read only to be dropped lands here, for a lingering connection or a stream's
  // client.
  std::array<char, 16 * 1024> scratch_{};
  std::size_t lingered_ = 0;
  bool first_ = true;
  bool reading_body_ = false;
  bool closed_ = false;

  std::shared_ptr<StreamSource> source_;
  std::string outgoing_;
  std::string taken_;
  bool writing_ = false;
  Clock::time_point last_write_ = Clock::now();

  const std::uint64_t id_;
  const std::string peer_;
};

void Server::Impl::accept() {
  // A strand for each connection keeps its handlers from running at once, though several threads
  // run the context.
  acceptor.async_accept(net::make_strand(context), [this](const boost::system::error_code& ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      if (ec == net::error::operation_aborted) return;
      // Out of files or a connection that died before it was taken: try again shortly.
      accept_retry.expires_after(std::chrono::milliseconds(50));
      accept_retry.async_wait([this](const boost::system::error_code& wait) {
        if (!wait && !stopping) accept();
      });
      return;
    }
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    // If the peer's address cannot be read, the client has already gone; the socket is dropped and
    // accepting goes on.
    if (!peer_error) {
      socket.set_option(tcp::no_delay(true), peer_error);
      std::uint64_t id;
      {
        std::lock_guard guard(lock);
        id = ++sequence;
      }
      auto connection = std::make_shared<Connection>(*this, std::move(socket), id, peer.address().to_string());
      if (admit(connection)) net::dispatch(connection->executor(), [connection] { connection->begin(); });
    }
    accept();
  });
}

std::weak_ptr<Connection> Server::Impl::take_oldest(std::map<std::uint64_t, std::weak_ptr<Connection>>& from) {
  if (from.empty()) return {};
  auto victim = from.begin()->second;
  // This takes the connection off both lists. When `from` is a peer's list that becomes empty, it
  // is destroyed in the process, so it must not be used afterwards.
  if (auto connection = victim.lock()) leave_waiting_locked(*connection);
  else from.erase(from.begin());
  return victim;
}

void Server::Impl::leave_waiting_locked(Connection& connection) {
  // Makes a repeated call harmless, which forget() and enter_waiting() rely on.
  if (connection.waiting_since == 0) return;
  waiting.erase(connection.waiting_since);
  auto peer = waiting_by_peer.find(connection.peer());
  if (peer != waiting_by_peer.end()) {
    peer->second.erase(connection.waiting_since);
    // Without this the map would keep an entry for each address that ever connected.
    if (peer->second.empty()) waiting_by_peer.erase(peer);
  }
  connection.waiting_since = 0;
}

bool Server::Impl::admit(const std::shared_ptr<Connection>& connection) {
  std::weak_ptr<Connection> victim;
  {
    std::lock_guard guard(lock);
    // stop() sets the flag before it takes the lock to collect connections, so a newcomer either
    // sees the flag here or is among those collected.
    if (stopping) return false;
    open.emplace(connection->id(), connection);
    // The newcomer is counted already: with a cap of 16, the 17th displaces the oldest waiting
    // connection, or is turned away if all are busy. The count stays above the cap until the
    // displaced one has closed.
    if (open.size() > limits.max_connections) {
      if (waiting.empty()) {
        open.erase(connection->id());
        return false;
      }
      victim = take_oldest(waiting);
    }
  }
  // Done after the lock is released, because a connection's destructor takes it again through
  // forget().
  if (auto doomed = victim.lock()) doomed->close_soon();
  return true;
}

void Server::Impl::enter_waiting(Connection& connection) {
  std::weak_ptr<Connection> victim;
  {
    std::lock_guard guard(lock);
    leave_waiting_locked(connection);
    auto self = open.find(connection.id());
    if (self == open.end()) return;  // closed meanwhile
    // A new number puts the connection last in line. With a cap of 2 for each peer and others
    // waiting at 5 and 9, entering at 12 closes the one at 5.
    connection.waiting_since = ++sequence;
    waiting.emplace(connection.waiting_since, self->second);
    auto& of_peer = waiting_by_peer[connection.peer()];
    of_peer.emplace(connection.waiting_since, self->second);
    if (of_peer.size() > limits.max_waiting_per_peer) victim = take_oldest(of_peer);
  }
  if (auto doomed = victim.lock()) doomed->close_soon();
}

void Server::Impl::leave_waiting(Connection& connection) {
  std::lock_guard guard(lock);
  leave_waiting_locked(connection);
}

void Server::Impl::forget(Connection& connection) {
  std::lock_guard guard(lock);
  leave_waiting_locked(connection);
  open.erase(connection.id());
}

void Server::Impl::stop() {
  // Only the first call does the work; a later one returns at once, even if the first is still
  // waiting for threads.
  if (stopping.exchange(true)) return;
  net::post(acceptor.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
  });
  std::vector<std::weak_ptr<Connection>> all;
  {
    std::lock_guard guard(lock);
    for (const auto& [id, connection] : open) all.push_back(connection);
  }
  for (auto& weak : all)
    if (auto connection = weak.lock()) connection->close_soon();
  // This is the member, not the lock guard of the same name above. Without the reset, run() would
  // not return and the joins below would hang.
  guard.reset();
  // The calling thread must be neither an I/O thread nor a worker, as it would wait for itself.
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
  workers.join();
}

std::unique_ptr<Server> Server::listen(Limits limits) {
  auto impl = std::make_unique<Impl>(limits);
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port, which is read back below once the socket is bound.
  tcp::endpoint local(net::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(local.protocol(), ec);
  if (!ec) impl->acceptor.bind(local, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  impl->port = impl->acceptor.local_endpoint().port();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::serve(Router router) {
  // The first call alone takes effect, and none does after stop(). The router is set before any
  // thread starts, so the threads read it without a lock.
  if (!impl_->threads.empty() || impl_->stopping) return;
  impl_->router = std::move(router);
  impl_->accept();
  for (int i = 0; i < std::max(1, impl_->limits.io_threads); ++i)
    impl_->threads.emplace_back([impl = impl_.get()] { impl->context.run(); });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The threads use a raw pointer to impl_, so they must be joined before it is destroyed.
Server::~Server() { stop(); }

int Server::port() const { return impl_->port; }

void Server::stop() { impl_->stop(); }

std::size_t Server::open_connections() const {
  std::lock_guard guard(impl_->lock);
  // Idle and lingering connections count too, until forget() removes them.
  return impl_->open.size();
}

}  // namespace quintava::platform::http
