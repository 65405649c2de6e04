#include "platform/linux/x_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

#include "base/unicode.h"
#include "platform/linux/x_connection.h"

namespace quintava::platform::lnx {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A read of a large text may take this long in all, however steadily its increments come.
constexpr auto kWholeReadLimit = 30s;
// An increment of a text this program serves that the requestor does not fetch within this time is
// given up (the requestor has gone).
constexpr auto kServeStall = 10s;

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

// The clipboard thread's side: one connection, one unmapped window, the text it owns, the transfers
// it serves and the one read it waits for.
class ClipboardThread {
 public:
  ClipboardThread(XClipboard& owner, std::unique_ptr<XConnection> x) : owner_(owner), x_(std::move(x)) {
    c_ = x_->get();
    window_ = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, x_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    clipboard_ = x_->atom("CLIPBOARD");
    targets_ = x_->atom("TARGETS");
    timestamp_ = x_->atom("TIMESTAMP");
    utf8_ = x_->atom("UTF8_STRING");
    text_ = x_->atom("TEXT");
    mime_utf8_ = x_->atom("text/plain;charset=utf-8");
    incr_ = x_->atom("INCR");
    received_ = x_->atom("QUINTAVA_CLIPBOARD");
    clock_probe_ = x_->atom("QUINTAVA_CLIPBOARD_TIME");
    xcb_flush(c_);
    // Each increment may be as large as a request allows, less its header; at most 256 KiB.
    const std::size_t request_bytes = static_cast<std::size_t>(xcb_get_maximum_request_length(c_)) * 4;
    chunk_ = std::min<std::size_t>(request_bytes > 1024 ? request_bytes - 1024 : 1024, 256 * 1024);
  }

  ~ClipboardThread() { xcb_destroy_window(c_, window_); }

  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {owner_.wake_fd_, POLLIN, 0}};
    for (;;) {
      while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c_)}) handle(event.get());
      if (x_->broken()) break;
      if (!take_jobs()) break;
      check_deadlines();
      xcb_flush(c_);
      int timeout = -1;
      if (reading_) {
        timeout = static_cast<int>(
            std::max<Clock::rep>(1, std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline() - Clock::now()).count()));
      } else if (!transfers_.empty()) {
        timeout = 1000;
      }
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        if (::read(owner_.wake_fd_, &count, sizeof count) < 0) {
          // Nothing to drain.
        }
      }
    }
    // The connection is gone or the clipboard ends: answer whoever still waits.
    if (reading_) finish_read(std::nullopt);
    if (writing_) finish_write(display_error("the clipboard lost its connection"));
  }

 private:
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point moved;
  };

  // Starts the queued jobs that can start: a write while none is waiting for its time stamp, a read
  // while none is running. False when the clipboard ends.
  bool take_jobs() {
    for (;;) {
      std::shared_ptr<XClipboard::Job> job;
      {
        std::lock_guard guard(owner_.lock_);
        if (owner_.stop_) return false;
        auto next = std::find_if(owner_.jobs_.begin(), owner_.jobs_.end(), [&](const auto& j) {
          return j->write ? !writing_ : !reading_;
        });
        if (next == owner_.jobs_.end()) return true;
        job = *next;
        owner_.jobs_.erase(next);
      }
      if (job->write) {
        start_write(std::move(job));
      } else {
        start_read(std::move(job));
      }
    }
  }

  // --- Writing: own the selection with a time stamp from the server (a property change on our
  // window reports the server's time).
  void start_write(std::shared_ptr<XClipboard::Job> job) {
    writing_ = std::move(job);
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, clock_probe_, XCB_ATOM_INTEGER, 32, 0, nullptr);
  }

  void own(xcb_timestamp_t time) {
    xcb_set_selection_owner(c_, window_, clipboard_, time);
    XcbPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    if (!reply || reply->owner != window_) {
      finish_write(std::string("the clipboard could not be taken: another program holds it"));
      return;
    }
    owned_ = std::make_shared<const std::string>(std::move(*writing_->write));
    owned_since_ = time;
    finish_write(std::nullopt);
  }

  void finish_write(std::optional<std::string> error) {
    writing_->answer.set_value(std::move(error));
    writing_.reset();
  }

  // --- Serving other applications' requests.
  void serve(const xcb_selection_request_event_t& request) {
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    const bool ours = owned_ && request.selection == clipboard_ &&
                      (request.time == XCB_CURRENT_TIME || request.time >= owned_since_);
    bool answered = false;
    if (ours && request.target == targets_) {
      const xcb_atom_t list[] = {targets_, timestamp_, utf8_, text_, mime_utf8_};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          std::size(list), list);
      answered = true;
    } else if (ours && request.target == timestamp_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &owned_since_);
      answered = true;
    } else if (ours && (request.target == utf8_ || request.target == text_ || request.target == mime_utf8_)) {
      const xcb_atom_t type = request.target == mime_utf8_ ? mime_utf8_ : utf8_;
      if (owned_->size() <= chunk_) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                            static_cast<std::uint32_t>(owned_->size()), owned_->data());
      } else {
        // Too large for one request: announce the size and hand it over in increments, each one
        // when the requestor has deleted the property.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &events);
        const auto size = static_cast<std::uint32_t>(owned_->size());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
        transfers_.push_back({request.requestor, property, type, owned_, 0, Clock::now()});
      }
      answered = true;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answered ? property : XCB_NONE;
    xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  }

  void next_increment(const xcb_property_notify_event_t& deleted) {
    auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == deleted.window && t.property == deleted.atom;
    });
    if (transfer == transfers_.end()) return;
    const auto length = std::min(chunk_, transfer->data->size() - transfer->offset);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, transfer->requestor, transfer->property, transfer->type, 8,
                        static_cast<std::uint32_t>(length), transfer->data->data() + transfer->offset);
    transfer->offset += length;
    transfer->moved = Clock::now();
    // The empty increment ends the transfer.
    if (length == 0) end_transfer(transfer);
  }

  void end_transfer(std::list<Transfer>::iterator transfer) {
    const auto requestor = transfer->requestor;
    transfers_.erase(transfer);
    const bool more = std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) {
      const std::uint32_t none = 0;
      xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &none);
    }
  }

  // --- Reading: convert to UTF8_STRING (else STRING, Latin-1) into a property of our window.
  void start_read(std::shared_ptr<XClipboard::Job> job) {
    if (owned_) {
      job->answer.set_value(*owned_);
      return;
    }
    XcbPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    if (!reply || reply->owner == XCB_NONE) {
      job->answer.set_value(std::nullopt);
      return;
    }
    reading_ = std::move(job);
    read_started_ = read_moved_ = Clock::now();
    incremental_ = false;
    received_text_.clear();
    asked_ = utf8_;
    xcb_delete_property(c_, window_, received_);
    xcb_convert_selection(c_, window_, clipboard_, utf8_, received_, XCB_CURRENT_TIME);
  }

  Clock::time_point read_deadline() const {
    return std::min(read_moved_ + XClipboard::kPatience, read_started_ + kWholeReadLimit);
  }

  void converted(const xcb_selection_notify_event_t& notify) {
    if (!reading_ || notify.requestor != window_ || notify.selection != clipboard_ || incremental_) return;
    if (notify.property == XCB_NONE) {
      if (asked_ == utf8_) {
        asked_ = XCB_ATOM_STRING;
        read_moved_ = Clock::now();
        xcb_convert_selection(c_, window_, clipboard_, XCB_ATOM_STRING, received_, XCB_CURRENT_TIME);
      } else {
        finish_read(std::nullopt);  // no text
      }
      return;
    }
    auto value = take_property();
    if (!value) return finish_read(std::nullopt);
    if (value->type == incr_) {
      incremental_ = true;  // deleting the property asked for the first increment
      read_moved_ = Clock::now();
      return;
    }
    finish_read(decode(value->type, value->data));
  }

  void increment_arrived() {
    auto value = take_property();
    if (!value) return;
    read_moved_ = Clock::now();
    if (value->data.empty()) {
      const auto type = value->type;
      finish_read(decode(type, received_text_));
      return;
    }
    received_text_ += value->data;
  }

  // The whole value of our receiving property, deleted once read.
  std::optional<Property> take_property() {
    Property value;
    std::uint32_t offset = 0;
    for (;;) {
      auto cookie = xcb_get_property(c_, 0, window_, received_, XCB_GET_PROPERTY_TYPE_ANY, offset, 1u << 18);
      XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, nullptr));
      if (!reply || reply->type == XCB_NONE) return std::nullopt;
      value.type = reply->type;
      value.format = reply->format;
      const auto length = xcb_get_property_value_length(reply.get());
      value.data.append(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
      if (reply->bytes_after == 0) break;
      offset += static_cast<std::uint32_t>(length) / 4;
    }
    xcb_delete_property(c_, window_, received_);
    xcb_flush(c_);
    return value;
  }

  std::optional<std::string> decode(xcb_atom_t type, const std::string& bytes) const {
    if (type == utf8_ || type == mime_utf8_) return from_utf8_lossy(bytes);
    if (type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
    return std::nullopt;
  }

  void finish_read(std::optional<std::string> text) {
    reading_->answer.set_value(std::move(text));
    reading_.reset();
    incremental_ = false;
    received_text_.clear();
  }

  void check_deadlines() {
    const auto now = Clock::now();
    if (reading_ && now >= read_deadline()) finish_read(std::nullopt);
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      auto next = std::next(it);
      if (now - it->moved > kServeStall) end_transfer(it);
      it = next;
    }
  }

  void handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
        if (clear->selection == clipboard_ && clear->owner == window_) owned_.reset();
        break;
      }
      case XCB_SELECTION_NOTIFY:
        converted(*reinterpret_cast<const xcb_selection_notify_event_t*>(event));
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == window_ && notify->atom == clock_probe_ && writing_) {
          own(notify->time);
        } else if (notify->window == window_ && notify->atom == received_ && notify->state == XCB_PROPERTY_NEW_VALUE &&
                   reading_ && incremental_) {
          increment_arrived();
        } else if (notify->state == XCB_PROPERTY_DELETE && notify->window != window_) {
          next_increment(*notify);
        }
        break;
      }
      default:
        break;  // errors of requests to windows that are gone, and other events
    }
  }

  XClipboard& owner_;
  std::unique_ptr<XConnection> x_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_, targets_, timestamp_, utf8_, text_, mime_utf8_, incr_, received_, clock_probe_;
  std::size_t chunk_ = 0;

  std::shared_ptr<const std::string> owned_;  // the text this program owns on the clipboard
  xcb_timestamp_t owned_since_ = 0;
  std::shared_ptr<XClipboard::Job> writing_;
  std::list<Transfer> transfers_;

  std::shared_ptr<XClipboard::Job> reading_;
  xcb_atom_t asked_ = XCB_NONE;
  bool incremental_ = false;
  std::string received_text_;
  Clock::time_point read_started_, read_moved_;
};

XClipboard::XClipboard() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

XClipboard::~XClipboard() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The thread wakes within its poll either way.
  }
  if (thread_.joinable()) thread_.join();
  ::close(wake_fd_);
}

std::optional<std::string> XClipboard::submit(std::optional<std::string> write) {
  auto job = std::make_shared<Job>();
  job->write = std::move(write);
  auto answer = job->answer.get_future();
  const bool writing = job->write.has_value();
  {
    std::lock_guard guard(lock_);
    if (!running_) {
      // The first use, or the connection was lost: the clipboard thread starts with a new one.
      if (thread_.joinable()) thread_.join();
      auto opened = XConnection::open();
      if (auto* error = std::get_if<std::string>(&opened)) return writing ? std::optional(*error) : std::nullopt;
      running_ = true;
      thread_ = std::thread([this, x = std::move(std::get<std::unique_ptr<XConnection>>(opened))]() mutable {
        {
          ClipboardThread clipboard(*this, std::move(x));
          clipboard.run();
        }
        std::lock_guard guard(lock_);
        running_ = false;
        for (auto& waiting : jobs_)
          waiting->answer.set_value(waiting->write ? std::optional<std::string>(display_error("the clipboard lost its connection"))
                                                   : std::nullopt);
        jobs_.clear();
      });
    }
    jobs_.push_back(std::move(job));
  }
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full: the thread is awake anyway.
  }
  return answer.get();
}

std::optional<std::string> XClipboard::read_text() { return submit(std::nullopt); }

std::optional<std::string> XClipboard::write_text(std::string_view text) {
  return submit(std::string(text));
}

}  // namespace quintava::platform::lnx
