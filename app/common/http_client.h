#pragma once
// The one HTTP client of the process (libcurl). Every request gets a time limit (60 s unless the
// caller sets another) and may add a connect limit, a stall limit and a cap on the reply body; TLS
// peer and host verification is always on, and only http and https are spoken. Failures are
// values: a result holds either the answer (any status) or the client's own description of why no
// answer came.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quintava {

inline constexpr std::chrono::milliseconds default_request_timeout{60'000};

// One part of a multipart form. A part with a file name is sent as a file with its content type.
struct FormPart {
  std::string name;
  std::string value;  // the text, or the file's bytes
  std::string file_name;
  std::string content_type;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string bearer;                // sent as "Authorization: Bearer ..." when not empty
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::string body;                  // sent when not empty (or when the method is POST or PUT)
  std::string content_type;          // of the body
  std::vector<FormPart> form;        // a multipart form; replaces the body when not empty
  std::chrono::milliseconds timeout = default_request_timeout;  // whole request; zero: none
  std::chrono::milliseconds connect_timeout{0};  // to set up the connection; zero: the library's own
  // Abort when no byte of the answer arrives this long after the start; zero: never.
  std::chrono::milliseconds first_byte{0};
  // Abort when, once the answer has begun, no byte arrives for this long; zero: never.
  std::chrono::milliseconds stall{0};
  // A longer reply body is not read: the answer then carries its status alone (`cut`); zero: no cap.
  std::size_t max_body = 0;
  std::stop_token stop;              // a stop request aborts the transfer where it stands
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // The body ran past the request's cap and was dropped (`body` is empty): only the status is
  // known, which still decides whether the service took a request.
  bool cut = false;
};

// Either a response or the client's description of the failure. A response whose body could not
// be read whole (an error status whose body broke off, a body past the cap) carries the
// description too.
struct HttpResult {
  std::optional<HttpResponse> response;
  std::string error;

  bool ok() const { return response.has_value(); }
};

// What a streaming GET tells its caller as the answer arrives.
struct StreamHandlers {
  // Called once, when the status line and headers are in; the length is the announced
  // Content-Length, if any. Answering false ends the transfer without reading the body.
  std::function<bool(int status, std::optional<std::uint64_t> content_length)> on_response;
  // Called for each piece of the body in order. Answering false aborts the transfer.
  std::function<bool(std::string_view piece)> on_chunk;
};

struct StreamOptions {
  std::string bearer;
  std::chrono::milliseconds timeout{0};  // whole transfer; zero: none
  // Abort when no byte of the answer arrives this long after the start; zero: never.
  std::chrono::milliseconds first_byte{60'000};
  // Abort when, once the answer has begun, no byte arrives for this long; zero: never.
  std::chrono::milliseconds stall{60'000};
  std::chrono::milliseconds connect_timeout{0};  // to set up the connection; zero: the library's own
  bool follow_redirects = true;
  std::stop_token stop;
};

// The time limits of one exchange with a service, for a request and a streamed download alike.
struct ExchangeLimits {
  std::chrono::milliseconds connect_timeout{15'000};  // to set up the connection
  std::chrono::milliseconds first_byte{60'000};       // no answer begun this long after the start: failed
  std::chrono::milliseconds stall{30'000};            // no byte of a begun answer for this long: failed
  std::chrono::milliseconds whole{120'000};           // the whole exchange, so a dribbled answer ends too

  void apply(HttpRequest& request) const {
    request.timeout = whole;
    request.connect_timeout = connect_timeout;
    request.first_byte = first_byte;
    request.stall = stall;
  }
  void apply(StreamOptions& options) const {
    options.timeout = whole;
    options.connect_timeout = connect_timeout;
    options.first_byte = first_byte;
    options.stall = stall;
  }
};

struct StreamResult {
  bool got_response = false;  // the status line and headers arrived
  int status = 0;
  bool completed = false;     // the whole body arrived and the caller wanted it
  bool stopped_by_caller = false;  // a handler answered false
  std::string error;          // the client's description when the transfer failed
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult send(const HttpRequest& request);
  StreamResult stream_get(const std::string& url, const StreamHandlers& handlers,
                          const StreamOptions& options = {});

  // Sends every later request for `host` and `port` to `address` instead of asking the name
  // service (tests reach loopback servers under a real host name this way).
  void pin_address(const std::string& host, int port, const std::string& address);

  // Trusts only the certificate authorities of this PEM text instead of the system's (tests give
  // their private CA); empty: the system's again. Verification stays on either way.
  void set_trusted_authorities(std::string pem);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// The host of an http or https URL, lower-cased; nothing when the text is not such a URL with a
// host. The client refuses every other address before anything is sent.
std::optional<std::string> url_host(std::string_view url);

// The process-wide client, created on the first call (thread-safe).
HttpClient& http_client();

// A POST of a JSON body with a bearer token.
HttpResult post_json(const std::string& url, const std::string& bearer, const nlohmann::json& body,
                     std::chrono::milliseconds timeout = default_request_timeout, std::stop_token stop = {});

// A POST of a multipart form with a bearer token; parts are sent in the order given. The form is
// read in place and is `form` again afterwards, so a retry sends it without a copy.
HttpResult post_form(const std::string& url, const std::string& bearer, std::vector<FormPart>& form,
                     std::chrono::milliseconds timeout = default_request_timeout, std::stop_token stop = {});

// The standard reason phrase of an HTTP status ("Not Found" for 404); empty when unknown.
std::string_view reason_phrase(int status);

}  // namespace quintava
