#include "platform/linux/x_clipboard.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "base/unicode.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_selection_reader.h"

namespace quintava::platform::lnx {

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = SelectionReader::Outcome;

// The most forms of one clipboard that are read, the most of its list that are looked at, and the
// largest list.
constexpr std::size_t kFormsReadLimit = 256;
constexpr std::size_t kFormsListedLimit = 1024;
constexpr std::size_t kTargetsListLimit = 64 * 1024;
// The most forms named when some could not be kept.
constexpr std::size_t kLostNamed = 8;

std::string mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// A form's name as it may be shown: an owner names its forms as it likes, control characters and
// all, so those become "?" and a long name is cut.
std::string shown_form_name(std::string_view name) {
  std::string shown(name.substr(0, 80));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return from_utf8_lossy(shown) + (name.size() > shown.size() ? "…" : "");
}

// The clipboard as it was saved: every form kept; none when nobody held it.
class XSavedClipboard : public SavedClipboard {
 public:
  explicit XSavedClipboard(std::shared_ptr<const SelectionForms> forms) : forms(std::move(forms)) {}
  std::shared_ptr<const SelectionForms> forms;
};

// Forms that are requests to the owner rather than its content (some act on it: DELETE), or that
// this program answers itself.
bool is_request_target(std::string_view name) {
  for (const char* request :
       {"TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "SAVE_TARGETS"}) {
    if (name == request) return true;
  }
  return false;
}

// The order forms are read in, so that what the user most likely pastes again is kept first when
// the time runs out: plain text, then other texts and PNG images, then the rest in the owner's order.
int form_rank(std::string_view name) {
  if (name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name.starts_with("text/plain")) return 0;
  if (name.starts_with("text/") || name == "image/png") return 1;
  return 2;
}

}  // namespace

// The clipboard thread's side: one connection with one unmapped window, another for the windows of
// the applications it serves, the forms it owns, and the one read (of the text, or of every form for
// a save) it runs at a time.
class ClipboardThread {
 public:
  ClipboardThread(XClipboard& owner, std::unique_ptr<XConnection> x, std::unique_ptr<XConnection> requestors)
      : owner_(owner),
        x_(std::move(x)),
        requestors_(std::move(requestors)),
        c_(x_->get()),
        window_(make_window(*x_)),
        clipboard_(x_->atom(owner.selection_)),
        targets_(x_->atom("TARGETS")),
        utf8_(x_->atom("UTF8_STRING")),
        text_(x_->atom("TEXT")),
        mime_utf8_(x_->atom("text/plain;charset=utf-8")),
        clock_probe_(x_->atom("QUINTAVA_CLIPBOARD_TIME")),
        reader_(*x_, window_, x_->atom("QUINTAVA_CLIPBOARD"), XClipboard::kPatience),
        server_(*x_, *requestors_, window_, clipboard_) {
    xcb_flush(c_);
  }

  ~ClipboardThread() {
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
  }

  void run() {
    auto* r = requestors_->get();
    pollfd fds[3] = {
        {xcb_get_file_descriptor(c_), POLLIN, 0}, {xcb_get_file_descriptor(r), POLLIN, 0}, {owner_.wake_.fd(), POLLIN, 0}};
    for (;;) {
      while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c_)}) handle(event.get());
      while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(r)}) handle_requestors(event.get());
      if (x_->broken() || requestors_->broken()) break;
      if (!take_jobs()) break;
      const auto now = Clock::now();
      reader_.check(now);
      advance_reading();
      if (writing_ && now >= write_deadline_) finish_write(display_error("the clipboard could not be taken in time"));
      server_.check(now);
      xcb_flush(c_);
      xcb_flush(r);
      // Events that came in with the replies of this round wait in XCB's queue, not on the socket.
      if (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(c_)}) {
        handle(event.get());
        continue;
      }
      if (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(r)}) {
        handle_requestors(event.get());
        continue;
      }
      auto wake = Clock::time_point::max();
      if (reading_) wake = std::min(wake, reader_.wake_time());
      if (writing_) wake = std::min(wake, write_deadline_);
      if (server_.transferring()) wake = std::min(wake, Clock::now() + std::chrono::seconds(1));
      int timeout = -1;
      if (wake != Clock::time_point::max()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        timeout = static_cast<int>(std::max<decltype(wait)>(1, wait));
      }
      if (::poll(fds, 3, timeout) < 0 && errno != EINTR) break;
      if (fds[2].revents & POLLIN) owner_.wake_.drain();
    }
    // The connection is gone or the clipboard ends: answer whoever still waits.
    if (reading_) answer_read({});
    if (writing_) finish_write(display_error("the clipboard lost its connection"));
  }

 private:
  // A read in progress: the text (the first text form the owner gives), or a save (its list of
  // forms, then each form in turn).
  struct Reading {
    enum class Phase { text, targets, forms };
    std::shared_ptr<XClipboard::Job> job;
    Phase phase;
    std::deque<xcb_atom_t> queue;  // the targets still to read
    Clock::time_point deadline;
    std::size_t budget = XClipboard::kKeptLimit;  // the bytes that may still be kept
    std::size_t asked_limit = 0;                   // the byte limit of the read running now
    std::map<xcb_atom_t, std::string> names;  // as they may be shown
    SelectionForms kept;
    std::vector<std::string> lost;  // what could not be kept, and why
  };

  static xcb_window_t make_window(XConnection& x) {
    const xcb_window_t window = xcb_generate_id(x.get());
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    return window;
  }

  // Starts the queued jobs that can start: a write while none is waiting for its time stamp, a read
  // while none is running. False when the clipboard ends.
  bool take_jobs() {
    for (;;) {
      std::shared_ptr<XClipboard::Job> job;
      {
        std::lock_guard guard(owner_.lock_);
        if (owner_.stop_) return false;
        std::erase_if(owner_.jobs_, [](const auto& j) { return j->abandoned.load(); });
        auto next = std::find_if(owner_.jobs_.begin(), owner_.jobs_.end(), [&](const auto& j) {
          return j->kind == XClipboard::Job::Kind::own ? !writing_ : !reading_;
        });
        if (next == owner_.jobs_.end()) return true;
        job = *next;
        owner_.jobs_.erase(next);
      }
      if (job->kind == XClipboard::Job::Kind::own) {
        start_write(std::move(job));
      } else {
        start_read(std::move(job));
      }
    }
  }

  // --- Owning: the selection is taken with a time stamp from the server (a property change on our
  // window reports the server's time).
  void start_write(std::shared_ptr<XClipboard::Job> job) {
    writing_ = std::move(job);
    write_deadline_ = Clock::now() + XClipboard::kPatience;
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, clock_probe_, XCB_ATOM_INTEGER, 32, 0, nullptr);
  }

  void own(xcb_timestamp_t time) {
    // Its caller has stopped waiting (and said so): what it would have placed there stays out.
    if (writing_->abandoned) return finish_write(std::string("the caller stopped waiting"));
    auto forms = writing_->forms;
    if (!forms) forms = text_forms(writing_->text);
    if (!forms) return finish_write(std::string("the clipboard has no memory for the text"));
    if (forms->empty()) {
      server_.disown(time);
      return finish_write(std::nullopt);
    }
    if (!server_.own(std::move(forms), time)) {
      return finish_write(std::string("the clipboard could not be taken: another program holds it"));
    }
    finish_write(std::nullopt);
  }

  // A text as the forms this program offers it in.
  std::shared_ptr<const SelectionForms> text_forms(const std::string& text) const {
    auto bytes = std::make_shared<MappedBytes>();
    if (!bytes->append(text.data(), text.size())) return nullptr;
    return std::make_shared<const SelectionForms>(
        SelectionForms{{utf8_, utf8_, 8, bytes}, {text_, utf8_, 8, bytes}, {mime_utf8_, mime_utf8_, 8, bytes}});
  }

  void finish_write(std::optional<std::string> error) {
    writing_->answer.set_value({std::move(error), nullptr});
    writing_.reset();
  }

  // --- Reading.
  void start_read(std::shared_ptr<XClipboard::Job> job) {
    const bool text = job->kind == XClipboard::Job::Kind::read_text;
    // The server's word, not the forms alone: another owner's SelectionClear may still be on its way.
    const xcb_window_t owner = clipboard_owner();
    if (const auto& owned = server_.forms(); owned && owner == window_) {
      // This program holds the clipboard: what it serves is what there is.
      job->answer.set_value(text ? XClipboard::Answer{text_of(*owned), nullptr} : XClipboard::Answer{std::nullopt, owned});
      return;
    }
    if (owner == XCB_NONE) {
      job->answer.set_value(
          text ? XClipboard::Answer{} : XClipboard::Answer{std::nullopt, std::make_shared<const SelectionForms>()});
      return;
    }
    Reading reading;
    reading.job = std::move(job);
    reading.deadline = Clock::now() + XClipboard::kReadLimit;
    if (text) {
      reading.phase = Reading::Phase::text;
      reading.queue = {utf8_, XCB_ATOM_STRING};
    } else {
      reading.phase = Reading::Phase::targets;
      reading.queue = {targets_};
    }
    reading_ = std::move(reading);
    read_next();
  }

  xcb_window_t clipboard_owner() {
    XcbPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
    return reply ? reply->owner : XCB_NONE;
  }

  // Starts the read of the next target in the queue, or ends the job when none is left.
  void read_next() {
    auto& r = *reading_;
    const auto now = Clock::now();
    if (!r.queue.empty() && now >= r.deadline) {
      for (auto rest : r.queue) r.lost.push_back(name_of(rest) + ": not read in time");
      r.queue.clear();
    }
    if (r.queue.empty()) return end_reading();
    const xcb_atom_t target = r.queue.front();
    r.queue.pop_front();
    r.asked_limit = r.phase == Reading::Phase::targets ? kTargetsListLimit : std::min(XClipboard::kFormLimit, r.budget);
    // One slow form does not take the time of all the others.
    reader_.start(clipboard_, target, {r.asked_limit, std::min(r.deadline, now + XClipboard::kFormReadLimit)});
  }

  // Takes the outcome of each read that has ended and goes on with the job.
  void advance_reading() {
    while (reading_ && reader_.outcome() != Outcome::reading) {
      switch (reading_->phase) {
        case Reading::Phase::text:
          text_read();
          break;
        case Reading::Phase::targets:
          targets_read();
          break;
        case Reading::Phase::forms:
          form_read();
          break;
      }
    }
  }

  void text_read() {
    if (reader_.outcome() == Outcome::done) {
      const auto value = reader_.take();
      if (auto text = decode(value.type, value.bytes.view())) return answer_read({std::move(text), nullptr});
    }
    if (reader_.outcome() == Outcome::refused || reader_.outcome() == Outcome::done) return read_next();
    answer_read({});
  }

  void targets_read() {
    auto& r = *reading_;
    r.phase = Reading::Phase::forms;
    if (reader_.outcome() == Outcome::done) {
      const auto value = reader_.take();
      if (value.format == 32) {
        std::vector<xcb_atom_t> atoms(value.bytes.size() / 4);
        std::memcpy(atoms.data(), value.bytes.data(), atoms.size() * 4);
        queue_forms(atoms);
      }
      return read_next();
    }
    if (reader_.outcome() == Outcome::refused) {
      // An owner that does not list its forms: its text, when it has one.
      r.queue = {utf8_, XCB_ATOM_STRING};
      return read_next();
    }
    r.lost.push_back("its owner did not answer in time");
    end_reading();
  }

  // The forms worth reading of those the owner lists, named, each once, in reading order.
  void queue_forms(const std::vector<xcb_atom_t>& listed) {
    auto& r = *reading_;
    std::vector<xcb_atom_t> atoms;
    for (auto atom : listed) {
      if (atoms.size() == kFormsListedLimit) break;
      if (atom != XCB_NONE && std::find(atoms.begin(), atoms.end(), atom) == atoms.end()) atoms.push_back(atom);
    }
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (auto atom : atoms) cookies.push_back(xcb_get_atom_name(c_, atom));
    std::vector<std::pair<int, xcb_atom_t>> ranked;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      XcbPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, cookies[i], nullptr));
      if (!reply) continue;  // no such atom
      std::string name(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
      if (is_request_target(name)) continue;
      ranked.emplace_back(form_rank(name), atoms[i]);
      r.names[atoms[i]] = shown_form_name(name);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, atom] : ranked) {
      if (r.queue.size() < kFormsReadLimit) {
        r.queue.push_back(atom);
      } else {
        r.lost.push_back(r.names[atom] + ": one form too many");
      }
    }
  }

  void form_read() {
    auto& r = *reading_;
    const xcb_atom_t target = reader_.target();
    switch (reader_.outcome()) {
      case Outcome::done: {
        auto value = reader_.take();
        r.budget -= std::min(r.budget, value.bytes.size());
        r.kept.push_back({target, value.type, value.format, std::make_shared<const MappedBytes>(std::move(value.bytes))});
        break;
      }
      case Outcome::refused:
        break;  // the owner lists a form it does not give: nothing to keep
      case Outcome::too_large:
        r.lost.push_back(name_of(target) + ": larger than " +
                         (r.asked_limit < XClipboard::kFormLimit ? mebibytes(XClipboard::kKeptLimit) + " in all"
                                                                  : mebibytes(XClipboard::kFormLimit)));
        break;
      case Outcome::too_slow:
        r.lost.push_back(name_of(target) + ": not read in time");
        break;
      case Outcome::no_answer:
        // An owner that stops answering is not asked for more.
        r.lost.push_back(name_of(target) + ": no answer in time");
        for (auto rest : r.queue) r.lost.push_back(name_of(rest) + ": not read, its owner stopped answering");
        r.queue.clear();
        break;
      case Outcome::idle:
      case Outcome::reading:
        return;
    }
    read_next();
  }

  // A form's name, as its owner listed it.
  const std::string& name_of(xcb_atom_t target) {
    auto& names = reading_->names;
    auto known = names.find(target);
    if (known == names.end()) known = names.emplace(target, atom_name(target)).first;
    return known->second;
  }

  std::string atom_name(xcb_atom_t atom) {
    XcbPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
    if (!reply) return "atom " + std::to_string(atom);
    return shown_form_name(
        {xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))});
  }

  // The queue is done: the text was not found, or the save keeps what it read.
  void end_reading() {
    auto& r = *reading_;
    if (r.phase == Reading::Phase::text) return answer_read({});
    if (!r.lost.empty()) report_lost(r);
    auto kept = r.kept.empty() ? nullptr : std::make_shared<const SelectionForms>(std::move(r.kept));
    answer_read({std::nullopt, std::move(kept)});
  }

  // Says on standard error what of the clipboard could not be kept.
  static void report_lost(const Reading& r) {
    std::string list;
    for (std::size_t i = 0; i < r.lost.size() && i < kLostNamed; ++i) list += (i ? "; " : "") + r.lost[i];
    if (r.lost.size() > kLostNamed) list += "; and " + std::to_string(r.lost.size() - kLostNamed) + " more";
    if (r.kept.empty()) {
      std::fprintf(stderr, "The clipboard could not be kept, so it is not put back after use (%s).\n", list.c_str());
    } else {
      std::fprintf(stderr, "The clipboard could not be kept whole; the rest of it is put back after use (%s).\n",
                   list.c_str());
    }
  }

  void answer_read(XClipboard::Answer answer) {
    reading_->job->answer.set_value(std::move(answer));
    reading_.reset();
  }

  // The text of forms this program serves.
  std::optional<std::string> text_of(const SelectionForms& forms) const {
    for (xcb_atom_t target : {utf8_, mime_utf8_, xcb_atom_t{XCB_ATOM_STRING}}) {
      auto form = std::find_if(forms.begin(), forms.end(), [&](const SelectionForm& f) { return f.target == target; });
      if (form != forms.end()) return decode(form->type, form->data->view());
    }
    return std::nullopt;
  }

  std::optional<std::string> decode(xcb_atom_t type, std::string_view bytes) const {
    if (type == utf8_ || type == mime_utf8_) return from_utf8_lossy(bytes);
    if (type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
    return std::nullopt;
  }

  // The requestors' connection: a requestor's property deleted asks for the next increment; errors
  // (a requestor's window that is gone) are nobody's concern.
  void handle_requestors(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY)
      server_.on_property(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
  }

  void handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        server_.on_request(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR:
        server_.on_clear(*reinterpret_cast<const xcb_selection_clear_event_t*>(event));
        break;
      case XCB_SELECTION_NOTIFY:
        reader_.on_notify(*reinterpret_cast<const xcb_selection_notify_event_t*>(event));
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == window_ && notify->atom == clock_probe_) {
          if (writing_) own(notify->time);
        } else if (notify->window == window_) {
          reader_.on_property(*notify);
        }
        break;
      }
      default:
        break;  // errors of requests to windows that are gone, and other events
    }
    advance_reading();
  }

  XClipboard& owner_;
  std::unique_ptr<XConnection> x_;
  std::unique_ptr<XConnection> requestors_;
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_atom_t clipboard_, targets_, utf8_, text_, mime_utf8_, clock_probe_;
  SelectionReader reader_;
  SelectionServer server_;

  std::shared_ptr<XClipboard::Job> writing_;
  Clock::time_point write_deadline_;
  std::optional<Reading> reading_;
};

XClipboard::XClipboard(std::string selection) : selection_(std::move(selection)) {}

XClipboard::~XClipboard() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.signal();
  if (thread_.joinable()) thread_.join();
}

XClipboard::Answer XClipboard::submit(std::shared_ptr<Job> job) {
  auto answer = job->answer.get_future();
  const bool owning = job->kind == Job::Kind::own;
  const auto kind = job->kind;
  const std::shared_ptr<Job> held = job;
  {
    std::lock_guard guard(lock_);
    if (!running_) {
      // The first use, or the connection was lost: the clipboard thread starts with a new one.
      if (thread_.joinable()) thread_.join();
      auto opened = XConnection::open();
      if (auto* error = std::get_if<std::string>(&opened)) return {owning ? std::optional(*error) : std::nullopt, nullptr};
      auto requestors = XConnection::open();
      if (auto* error = std::get_if<std::string>(&requestors))
        return {owning ? std::optional(*error) : std::nullopt, nullptr};
      running_ = true;
      thread_ = std::thread([this, x = std::move(std::get<std::unique_ptr<XConnection>>(opened)),
                             r = std::move(std::get<std::unique_ptr<XConnection>>(requestors))]() mutable {
        {
          ClipboardThread clipboard(*this, std::move(x), std::move(r));
          clipboard.run();
        }
        std::lock_guard guard(lock_);
        running_ = false;
        for (auto& waiting : jobs_) {
          waiting->answer.set_value(
              {waiting->kind == Job::Kind::own ? std::optional<std::string>(display_error("the clipboard lost its connection"))
                                               : std::nullopt,
               nullptr});
        }
        jobs_.clear();
      });
    }
    jobs_.push_back(std::move(job));
  }
  wake_.signal();
  if (answer.wait_for(kAnswerLimit) == std::future_status::ready) return answer.get();
  // The thread is held up (the X server does not answer it): the request is given up, and the
  // thread drops it when it comes to it.
  held->abandoned = true;
  {
    std::lock_guard guard(lock_);
    std::erase(jobs_, held);
  }
  const auto limit = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit).count());
  if (owning) return {"the X display did not answer the clipboard within " + limit + " s", nullptr};
  std::fprintf(stderr, "%s: the X display did not answer within %s s.\n",
               kind == Job::Kind::save ? "The clipboard could not be kept, so it is not put back after use"
                                       : "The clipboard could not be read",
               limit.c_str());
  return {};
}

std::optional<std::string> XClipboard::read_text() {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::read_text;
  return submit(std::move(job)).text;
}

std::optional<std::string> XClipboard::write_text(std::string_view text) {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::own;
  job->text = std::string(text);
  auto error = submit(std::move(job)).text;
  if (error) std::fprintf(stderr, "The text could not be put on the clipboard: %s.\n", error->c_str());
  return error;
}

std::unique_ptr<SavedClipboard> XClipboard::save() {
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::save;
  auto kept = submit(std::move(job)).kept;
  if (!kept) return nullptr;
  return std::make_unique<XSavedClipboard>(std::move(kept));
}

std::optional<std::string> XClipboard::restore(const SavedClipboard& saved) {
  const auto* forms = dynamic_cast<const XSavedClipboard*>(&saved);
  if (!forms) return std::string("the saved clipboard belongs to another desktop");
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::own;
  job->forms = forms->forms;
  auto error = submit(std::move(job)).text;
  if (error) std::fprintf(stderr, "The clipboard could not be put back: %s.\n", error->c_str());
  return error;
}

}  // namespace quintava::platform::lnx
