#pragma once
// The program's event loop on the desktop: GLib's default main context, run on the thread that
// started GTK. Work posted from any thread runs on that thread in the order it was posted.
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace quintava::platform::lnx {

class MainLoop {
  struct Queue;

 public:
  // Posts to the loop without holding it: work can be handed over from any thread for as long as
  // the poster lives; what is posted after the loop object ended is dropped.
  class Poster {
   public:
    void post(std::function<void()> work) const;
    // Runs `work` now when the caller is the loop's thread, else posts it.
    void run_here_or_post(std::function<void()> work) const;

   private:
    friend class MainLoop;
    Poster(std::shared_ptr<Queue> queue, std::thread::id thread) : queue_(std::move(queue)), thread_(thread) {}
    std::shared_ptr<Queue> queue_;
    std::thread::id thread_;
  };

  // Binds the loop to the calling thread, which must be the one that runs it.
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs `work` on the loop's thread after the work posted before it.
  void post(std::function<void()> work);
  // Runs the loop on the calling thread until quit(); answers the code given to quit(). Posted work
  // that throws ends the loop, and run() throws that exception.
  int run();
  // Ends run() with `code`; call on the loop's thread.
  void quit(int code);
  // Whether the caller is the loop's thread.
  bool on_loop_thread() const { return std::this_thread::get_id() == thread_; }
  Poster poster() const { return Poster(queue_, thread_); }

 private:
  struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
    GMainLoop* loop = nullptr;       // while the loop object lives
    std::exception_ptr failure;      // the first exception of posted work
  };
  static int drain(void* queue);
  static void post_to(const std::shared_ptr<Queue>& queue, std::function<void()> work);

  std::thread::id thread_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  GMainLoop* loop_ = nullptr;
  int code_ = 0;
  bool quitting_ = false;  // loop thread only
};

}  // namespace quintava::platform::lnx
