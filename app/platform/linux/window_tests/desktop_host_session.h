#pragma once
// A desktop page host running in a test: GTK and WebKit live on one thread of the process (WebKit
// binds itself to the first thread that uses it), which starts the host, runs its event loop until
// the session ends and destroys it there.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/linux/gtk_host.h"
#include "platform/linux/web_engine.h"
#include "private_desktop.h"
#include "testing/wait.h"
#include "x_probe.h"

namespace quintava::testing {

// The web engine's settings go into the process's environment (prepare_web_rendering). Adding a
// variable moves the environment's array, and a thread reading it meanwhile (libpulse's, while a
// test's sound system connects; GLib's) reads freed memory and crashes. So a test process writes
// them as it starts, before it has a second thread, as the program writes them before its services
// start theirs; the host's own call later does nothing.
inline const bool web_rendering_prepared = (platform::lnx::prepare_web_rendering(), true);

// The process's thread for GTK: runs the jobs given to it one after another, for the process's life.
// As the process ends it stops, before the private desktop's X server goes: GDK ends a process whose
// display closes under its loop (status 1, without a word).
class GuiThread {
 public:
  static GuiThread& get() {
    static GuiThread* thread = new GuiThread;  // never ends: WebKit stays bound to it
    return *thread;
  }
  void post(std::function<void()> job) {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }
  template <typename F>
  auto call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

 private:
  GuiThread() {
    std::thread([this] {
      for (bool stopped = false; !stopped;) {
        std::function<void()> job;
        {
          std::unique_lock guard(lock_);
          wake_.wait(guard, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
        stopped = stopping_;
        // What GTK left for later (a host destroyed by another thread ends here).
        while (!stopped && g_main_context_iteration(nullptr, FALSE)) {
        }
      }
      // Parked for the rest of the process: WebKit's thread data is never torn down.
      std::unique_lock guard(lock_);
      wake_.wait(guard, [] { return false; });
    }).detach();
    PrivateDesktop::before_servers_end([this] { stop(); });
  }
  // Stops the thread after the job it runs now (a hung one is given some seconds).
  void stop() {
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future();
    post([this, stopped] {
      stopping_ = true;
      stopped->set_value();
    });
    done.wait_for(std::chrono::seconds(10));
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;  // the thread's own
};

class DesktopHostSession {
 public:
  // Starts the host on the GUI thread and its event loop there; `error` tells why it did not start.
  explicit DesktopHostSession(platform::PageHostSetup setup) {
    auto started = GuiThread::get().call([&setup] { return platform::lnx::GtkHost::start(std::move(setup)); });
    if (auto* failed = std::get_if<std::string>(&started)) {
      error = *failed;
      return;
    }
    host = std::get<std::shared_ptr<platform::lnx::GtkHost>>(std::move(started));
    GuiThread::get().post([running = host, ended = ended_] { ended->set_value(running->run()); });
  }
  // Ends the loop and destroys the host on the GUI thread.
  ~DesktopHostSession() {
    if (!host) return;
    host->exit(0);
    ended_->get_future().wait();
    GuiThread::get().call([held = std::move(host)]() mutable { held.reset(); });
  }
  DesktopHostSession(const DesktopHostSession&) = delete;
  DesktopHostSession& operator=(const DesktopHostSession&) = delete;

  // Runs `body` as the body of an async function in the page of `label` and answers its result as
  // JSON (null for undefined), or nothing when it threw or did not finish within 30 s.
  std::optional<nlohmann::json> run_in_page(const std::string& label, const std::string& body) {
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answered = result->get_future();
    host->run_on_loop([&] {
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(host->widget(label))));
      webkit_web_view_call_async_javascript_function(
          view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* done, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::promise<std::optional<std::string>>>> promise(
                static_cast<std::shared_ptr<std::promise<std::optional<std::string>>>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), done, &error);
            if (!value) {
              g_error_free(error);
              return (*promise)->set_value(std::nullopt);
            }
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            (*promise)->set_value(text ? std::string(text) : std::string("null"));
            g_free(text);
            g_object_unref(value);
          },
          new std::shared_ptr<std::promise<std::optional<std::string>>>(result));
    });
    if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    auto text = answered.get();
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text);
  }

  // The X window of `label`, once it has been shown; None before.
  unsigned long x_window(const std::string& label) {
    unsigned long id = 0;
    host->run_on_loop([&] {
      GtkWidget* widget = host->widget(label);
      GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
      if (window) id = gdk_x11_window_get_xid(window);
    });
    return id;
  }

  // Shows `label` and waits until the X server shows it, as `x` reads it; answers its X window, or
  // None when it is not shown in time.
  unsigned long shown(const std::string& label, const XProbe& x) {
    host->show(label);
    unsigned long window = None;
    const bool viewable = wait_until([&] {
      window = x_window(label);
      return window != None && x.viewable(window);
    });
    return viewable ? window : None;
  }

  std::shared_ptr<platform::lnx::GtkHost> host;
  std::string error;

 private:
  std::shared_ptr<std::promise<int>> ended_ = std::make_shared<std::promise<int>>();
};

}  // namespace quintava::testing
