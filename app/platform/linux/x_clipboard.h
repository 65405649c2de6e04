#pragma once
// The CLIPBOARD selection of an X display as UTF-8 text. Writing makes this program the selection's
// owner, and a thread of its own answers other applications' requests (TARGETS, UTF8_STRING, TEXT,
// text/plain;charset=utf-8; large texts in increments, INCR) until another owner takes it. Reading
// converts the selection to text on the same thread, within a time limit.
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard.h"

namespace quintava::platform::lnx {

class XClipboard : public Clipboard {
 public:
  // How long a read waits for the owner's answer, and for each increment of a large text.
  static constexpr std::chrono::milliseconds kPatience{1000};

  XClipboard();
  ~XClipboard() override;
  XClipboard(const XClipboard&) = delete;
  XClipboard& operator=(const XClipboard&) = delete;

  std::optional<std::string> read_text() override;
  std::optional<std::string> write_text(std::string_view text) override;

  // A request to the clipboard thread: a read (no text) or a write; answered with the text read or
  // the write's error.
  struct Job {
    std::optional<std::string> write;
    std::promise<std::optional<std::string>> answer;
  };

 private:
  std::optional<std::string> submit(std::optional<std::string> write);

  std::mutex lock_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stop_ = false;
  bool running_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
  friend class ClipboardThread;
};

}  // namespace quintava::platform::lnx
