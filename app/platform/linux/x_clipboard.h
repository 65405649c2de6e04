#pragma once
// The CLIPBOARD selection of an X display: read and written as UTF-8 text, and saved and put back
// whole. Writing makes this program the selection's owner, and a thread of its own answers other
// applications' requests (x_selection_server) until another owner takes it. Reading converts the
// selection on the same thread (x_selection_reader), within limits of time and size. Saving keeps
// every form (target) the owner offers, read one after the other within those limits; restoring
// owns the clipboard again with all of them, or empties it when it was empty. Every wait is bounded:
// the thread's for the X server's answers, and the caller's for the thread (a thread held up by the
// server answers no later than kAnswerLimit, with an error said on standard error).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"
#include "platform/linux/thread_wake.h"
#include "platform/linux/x_selection_server.h"

namespace quintava::platform::lnx {

class XClipboard : public Clipboard {
 public:
  // How long a read waits for each answer of the owner (its first answer, each increment).
  static constexpr std::chrono::milliseconds kPatience{1000};
  // How long a read of the text, or a save of every form, may take in all, and one form of it.
  static constexpr std::chrono::milliseconds kReadLimit{3000};
  static constexpr std::chrono::milliseconds kFormReadLimit{2000};
  // The largest form read or kept, and the most kept of one clipboard in all.
  static constexpr std::size_t kFormLimit = std::size_t{32} << 20;
  static constexpr std::size_t kKeptLimit = std::size_t{64} << 20;
  // How long a caller waits for the clipboard thread's answer to one request.
  static constexpr std::chrono::milliseconds kAnswerLimit{kReadLimit + std::chrono::milliseconds(2000)};

  // `selection` names the X selection served: the CLIPBOARD, or PRIMARY (the one a middle click pastes).
  explicit XClipboard(std::string selection = "CLIPBOARD");
  ~XClipboard() override;
  XClipboard(const XClipboard&) = delete;
  XClipboard& operator=(const XClipboard&) = delete;

  std::optional<std::string> read_text() override;
  std::optional<std::string> write_text(std::string_view text) override;
  // Every form the owner offers, within the limits; what could not be kept is said on standard error.
  std::unique_ptr<SavedClipboard> save() override;
  std::optional<std::string> restore(const SavedClipboard& saved) override;

  // A request to the clipboard thread, and its answer.
  struct Answer {
    std::optional<std::string> text;             // read_text: the text; own: the error
    std::shared_ptr<const SelectionForms> kept;  // save: the forms kept (none: nobody held the clipboard)
  };
  struct Job {
    enum class Kind { read_text, save, own };
    Kind kind = Kind::read_text;
    // own: the forms to serve (none in it: the clipboard empties); when absent, `text` as text.
    std::shared_ptr<const SelectionForms> forms;
    std::string text;
    std::promise<Answer> answer;
    std::atomic<bool> abandoned{false};  // its caller stopped waiting: nothing is done for it any more
  };

 private:
  Answer submit(std::shared_ptr<Job> job);

  std::string selection_;
  std::mutex lock_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stop_ = false;
  bool running_ = false;
  ThreadWake wake_;  // its thread waits in poll() for jobs and the end
  std::thread thread_;
  friend class ClipboardThread;
};

}  // namespace quintava::platform::lnx
