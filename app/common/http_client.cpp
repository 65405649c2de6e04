#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/unicode.h"
#include "common/build_settings.h"

namespace quintava {
namespace {

using Clock = std::chrono::steady_clock;

std::string user_agent() { return std::string(build::product_name) + "/" + build::version; }

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why a request cannot start, before anything is sent: an unusable address or key.
std::optional<std::string> refusal(const std::string& url, const std::string& bearer) {
  if (has_line_break_or_nul(bearer)) return "the API key holds a line break";
  if (!url_host(url)) return "the address \"" + url + "\" is not an http or https URL with a host";
  return std::nullopt;
}

// Idle easy handles, each with the open connections of its earlier transfers. libcurl cannot
// share one connection cache between threads that transfer at the same time, so a transfer
// borrows a whole handle instead: the next request reuses its connections, and no two running
// transfers ever touch the same cache.
class EasyPool {
 public:
  EasyPool() = default;
  EasyPool(const EasyPool&) = delete;
  EasyPool& operator=(const EasyPool&) = delete;
  ~EasyPool() { clear(); }

  void clear() {
    std::lock_guard guard(lock_);
    for (CURL* easy : idle_) curl_easy_cleanup(easy);
    idle_.clear();
  }

  CURL* take() {
    {
      std::lock_guard guard(lock_);
      if (!idle_.empty()) {
        CURL* easy = idle_.back();
        idle_.pop_back();
        return easy;
      }
    }
    return curl_easy_init();
  }

  // Clears the handle's options (its connections stay open) and keeps it for the next transfer.
  void give_back(CURL* easy) {
    curl_easy_reset(easy);
    std::lock_guard guard(lock_);
    idle_.push_back(easy);
  }

 private:
  std::mutex lock_;
  std::vector<CURL*> idle_;
};

// A form value that libcurl reads straight from the request, which outlives the transfer, instead
// of from a copy of its own: a recording's bytes are not copied once more into fresh memory.
struct PartReader {
  std::string_view data;
  std::size_t at = 0;

  static size_t read(char* buffer, size_t size, size_t count, void* self) {
    auto& reader = *static_cast<PartReader*>(self);
    const std::size_t n = std::min(size * count, reader.data.size() - reader.at);
    if (n > 0) std::memcpy(buffer, reader.data.data() + reader.at, n);
    reader.at += n;
    return n;
  }

  // A rewind (to send the form again) seeks; any place within the value can be reached.
  static int seek(void* self, curl_off_t offset, int origin) {
    auto& reader = *static_cast<PartReader*>(self);
    curl_off_t base = 0;
    if (origin == SEEK_CUR) base = static_cast<curl_off_t>(reader.at);
    if (origin == SEEK_END) base = static_cast<curl_off_t>(reader.data.size());
    const curl_off_t to = base + offset;
    if (to < 0 || to > static_cast<curl_off_t>(reader.data.size())) return CURL_SEEKFUNC_FAIL;
    reader.at = static_cast<std::size_t>(to);
    return CURL_SEEKFUNC_OK;
  }
};

// Borrows a curl easy handle and owns the lists hung on it for one transfer.
struct Transfer {
  EasyPool& pool;
  CURL* easy = pool.take();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  curl_mime* mime = nullptr;
  std::deque<PartReader> part_readers;  // one per form part; a deque keeps their addresses
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  explicit Transfer(EasyPool& from) : pool(from) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The lists go before the handle is handed back: freeing a form also writes into its handle.
  ~Transfer() {
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (resolve) curl_slist_free_all(resolve);
    if (easy) pool.give_back(easy);
  }

  void add_header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }

  std::string describe(CURLcode code) const {
    if (error_buffer[0] != '\0') return std::string(error_buffer.data());
    return curl_easy_strerror(code);
  }

  int status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
  }
};

// Progress watch shared by both kinds of transfer: the caller's stop request, the wait for the
// answer to begin and the stall limit once it has begun. The stall is measured from the last byte
// received (header lines count), so a slow start is judged by its own limit, never as a stall.
struct Watch {
  std::stop_token stop;
  std::chrono::milliseconds first_byte{0};
  std::chrono::milliseconds stall{0};
  bool answered = false;  // a byte of the answer arrived
  curl_off_t last_bytes = 0;
  Clock::time_point started = Clock::now();
  Clock::time_point last_data = started;
  std::string reason;  // why the watch ended the transfer

  void received() {
    answered = true;
    last_data = Clock::now();
  }

  static int callback(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& watch = *static_cast<Watch*>(self);
    if (watch.stop.stop_requested()) {
      watch.reason = "the request was cancelled";
      return 1;
    }
    if (dlnow != watch.last_bytes) {
      watch.last_bytes = dlnow;
      watch.received();
      return 0;
    }
    const auto now = Clock::now();
    if (!watch.answered && watch.first_byte.count() > 0 && now - watch.started >= watch.first_byte) {
      watch.reason = "no answer arrived for " + std::to_string(watch.first_byte.count()) + " ms";
      return 1;
    }
    if (watch.answered && watch.stall.count() > 0 && now - watch.last_data >= watch.stall) {
      watch.reason = "no data arrived for " + std::to_string(watch.stall.count()) + " ms";
      return 1;
    }
    return 0;
  }

  // Each header line of the answer is a received byte.
  static size_t header_line(char*, size_t size, size_t count, void* self) {
    static_cast<Watch*>(self)->received();
    return size * count;
  }
};

// The reply body of `send`, up to its cap.
struct BodySink {
  std::string text;
  std::size_t max = 0;  // zero: no cap
  bool over = false;

  static size_t append(char* data, size_t size, size_t count, void* self) {
    auto& sink = *static_cast<BodySink*>(self);
    if (sink.max > 0 && sink.text.size() + size * count > sink.max) {
      sink.over = true;
      return 0;
    }
    sink.text.append(data, size * count);
    return size * count;
  }
};

// What the caller sets on top of the settings every transfer shares.
struct Limits {
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
};

// Settings every transfer shares: limits, TLS verification and trust, protocols, identity.
void apply_common(Transfer& t, Watch& watch, Limits limits, const std::string& bearer, CURLSH* share,
                  const std::string& trusted_pem) {
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.error_buffer.data());
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_SHARE, share);
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!trusted_pem.empty()) {
    curl_blob authorities{const_cast<char*>(trusted_pem.data()), trusted_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(t.easy, CURLOPT_CAINFO_BLOB, &authorities);
  }
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.easy, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  if (limits.connect_timeout.count() > 0)
    curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(t.easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(t.easy, CURLOPT_XFERINFOFUNCTION, &Watch::callback);
  curl_easy_setopt(t.easy, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Watch::header_line);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &watch);
  if (!bearer.empty()) {
    curl_easy_setopt(t.easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(t.easy, CURLOPT_XOAUTH2_BEARER, bearer.c_str());
  }
  // Large bodies go at once instead of waiting for "100 Continue".
  t.add_header("Expect:");
}

// The form's values are read from `form` during the transfer: it must outlive the perform.
bool attach_form(Transfer& t, const std::vector<FormPart>& form) {
  t.mime = curl_mime_init(t.easy);
  for (const auto& part : form) {
    curl_mimepart* p = curl_mime_addpart(t.mime);
    PartReader& reader = t.part_readers.emplace_back(PartReader{part.value, 0});
    if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
        curl_mime_data_cb(p, static_cast<curl_off_t>(part.value.size()), &PartReader::read, &PartReader::seek,
                          nullptr, &reader) != CURLE_OK)
      return false;
    if (!part.file_name.empty() && curl_mime_filename(p, part.file_name.c_str()) != CURLE_OK) return false;
    if (!part.content_type.empty() && curl_mime_type(p, part.content_type.c_str()) != CURLE_OK) return false;
  }
  return curl_easy_setopt(t.easy, CURLOPT_MIMEPOST, t.mime) == CURLE_OK;
}

// The state a streaming transfer's write callback works with.
struct StreamState {
  const StreamHandlers* handlers;
  Transfer* transfer;
  StreamResult* result;
  bool notified = false;

  // Tells the caller the status once; answers whether the body is wanted.
  bool notify() {
    if (notified) return true;
    notified = true;
    result->got_response = true;
    result->status = transfer->status();
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (handlers->on_response && !handlers->on_response(result->status, announced)) {
      result->stopped_by_caller = true;
      return false;
    }
    return true;
  }

  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto& state = *static_cast<StreamState*>(self);
    if (!state.notify()) return 0;
    std::string_view piece(data, size * count);
    if (state.handlers->on_chunk && !state.handlers->on_chunk(piece)) {
      state.result->stopped_by_caller = true;
      return 0;
    }
    return size * count;
  }
};

}  // namespace

// The pieces every transfer of this client shares: DNS cache, TLS sessions, the idle handles
// that hold the open connections, and the pinned addresses.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  EasyPool pool;
  std::mutex pins_lock;
  std::vector<std::string> pins;  // "host:port:address"

  // Hangs the pinned addresses on one transfer.
  void apply_pins(Transfer& t) {
    std::lock_guard guard(pins_lock);
    if (pins.empty()) return;
    for (const auto& pin : pins) t.resolve = curl_slist_append(t.resolve, pin.c_str());
    curl_easy_setopt(t.easy, CURLOPT_RESOLVE, t.resolve);
  }

  std::mutex trust_lock;
  std::string trusted_pem;  // empty: the system's authorities

  std::string trusted() {
    std::lock_guard guard(trust_lock);
    return trusted_pem;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }
};

HttpClient::HttpClient() : shared_(std::make_unique<Shared>()) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)global;
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  // The idle handles go first: a share that handles still use cannot be cleaned up.
  shared_->pool.clear();
  if (shared_->share) curl_share_cleanup(shared_->share);
}

HttpResult HttpClient::send(const HttpRequest& request) {
  if (auto refused = refusal(request.url, request.bearer)) return {std::nullopt, std::move(*refused)};
  Transfer t(shared_->pool);
  if (!t.easy) return {std::nullopt, "the HTTP client could not start a request"};
  Watch watch;
  watch.stop = request.stop;
  watch.first_byte = request.first_byte;
  watch.stall = request.stall;
  BodySink body;
  body.max = request.max_body;
  apply_common(t, watch, {request.timeout, request.connect_timeout}, request.bearer, shared_->share,
               shared_->trusted());
  shared_->apply_pins(t);
  curl_easy_setopt(t.easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &BodySink::append);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &body);
  for (const auto& line : request.headers) t.add_header(line);

  if (!request.form.empty()) {
    if (!attach_form(t, request.form)) return {std::nullopt, "the form could not be built"};
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, request.body.data());
    if (!request.content_type.empty()) t.add_header("Content-Type: " + request.content_type);
  }
  if (request.method == "GET" && request.form.empty() && request.body.empty()) {
    curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST") {
    curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);

  CURLcode code = curl_easy_perform(t.easy);
  int status = t.status();
  if (code == CURLE_OK) return {HttpResponse{status, std::move(body.text)}, {}};
  // A body past the cap is not read on, but the status before it is the service's answer.
  if (body.over)
    return {HttpResponse{status, {}, true}, "the reply is longer than " + std::to_string(body.max) + " bytes"};
  std::string error = watch.reason.empty() ? t.describe(code) : watch.reason;
  // An error status whose body could not be read still is an answer; its body counts as empty.
  if (status >= 300) return {HttpResponse{status, {}}, error};
  return {std::nullopt, error};
}

StreamResult HttpClient::stream_get(const std::string& url, const StreamHandlers& handlers,
                                    const StreamOptions& options) {
  StreamResult result;
  if (auto refused = refusal(url, options.bearer)) {
    result.error = std::move(*refused);
    return result;
  }
  Transfer t(shared_->pool);
  if (!t.easy) {
    result.error = "the HTTP client could not start a request";
    return result;
  }
  Watch watch;
  watch.stop = options.stop;
  watch.first_byte = options.first_byte;
  watch.stall = options.stall;
  StreamState state{&handlers, &t, &result, false};
  apply_common(t, watch, {options.timeout, options.connect_timeout}, options.bearer, shared_->share,
               shared_->trusted());
  shared_->apply_pins(t);
  curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &StreamState::write);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);

  CURLcode code = curl_easy_perform(t.easy);
  if (code == CURLE_OK) {
    // An empty body never reaches the write callback: report the status now.
    result.completed = state.notify();
    return result;
  }
  if (result.stopped_by_caller) return result;
  // A redirect that was being followed is no answer: the address it named never replied.
  const int status = t.status();
  const bool redirected = options.follow_redirects && status >= 300 && status < 400;
  if (!result.got_response && status != 0 && !redirected) {
    result.got_response = true;
    result.status = status;
  }
  result.error = watch.reason.empty() ? t.describe(code) : watch.reason;
  return result;
}

void HttpClient::pin_address(const std::string& host, int port, const std::string& address) {
  std::lock_guard guard(shared_->pins_lock);
  shared_->pins.push_back(host + ":" + std::to_string(port) + ":" + address);
}

std::optional<std::string> url_host(std::string_view url) {
  // libcurl reads "http:///v1" as the host "v1": an empty authority is refused here first, so that
  // an empty base URL followed by a path never names a host.
  const auto authority = url.find("://");
  if (authority == std::string_view::npos || url.substr(authority + 3).starts_with('/')) return std::nullopt;
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<std::string> host;
  char* scheme = nullptr;
  char* name = nullptr;
  // No scheme is guessed: an address must say whether it is http or https.
  if (curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &name, 0) == CURLUE_OK) {
    const std::string lower_scheme = to_lower(scheme);
    if ((lower_scheme == "http" || lower_scheme == "https") && name[0] != '\0') host = to_lower(name);
  }
  curl_free(scheme);
  curl_free(name);
  curl_url_cleanup(parsed);
  return host;
}

void HttpClient::set_trusted_authorities(std::string pem) {
  std::lock_guard guard(shared_->trust_lock);
  shared_->trusted_pem = std::move(pem);
}

HttpClient& http_client() {
  static HttpClient client;
  return client;
}

HttpResult post_json(const std::string& url, const std::string& bearer, const nlohmann::json& body,
                     std::chrono::milliseconds timeout, std::stop_token stop) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.bearer = bearer;
  // Texts from outside (transcripts, window titles) may hold bytes that are not UTF-8: they are
  // sent as U+FFFD instead of failing the request.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.content_type = "application/json";
  request.timeout = timeout;
  request.stop = std::move(stop);
  return http_client().send(request);
}

HttpResult post_form(const std::string& url, const std::string& bearer, std::vector<FormPart>& form,
                     std::chrono::milliseconds timeout, std::stop_token stop) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.bearer = bearer;
  request.form = std::move(form);
  request.timeout = timeout;
  request.stop = std::move(stop);
  HttpResult result = http_client().send(request);
  form = std::move(request.form);
  return result;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace quintava
