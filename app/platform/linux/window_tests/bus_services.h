#pragma once
// Services of a desktop session that the tests run on the process's own bus, each on a thread and
// a connection of its own (the program under test calls them synchronously from its event loop):
// a tray host's StatusNotifierWatcher, and a notification service. A test also reads the tray's
// item and menu through the tray host's connection, as a tray host does.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quintava::testing {

// A bus connection with a thread that runs its calls and signals.
class BusThread {
 public:
  BusThread();
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  GDBusConnection* connection() const { return connection_; }
  // Runs `work` on the thread and waits for it.
  void run(std::function<void()> work);
  // Takes `name` on the bus; false when it could not.
  bool own(const std::string& name);

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

// A tray host: org.kde.StatusNotifierWatcher with a host registered, which keeps the items that
// register with it; or, made with `answers` false, a hung one, which holds every registration
// without an answer (until it ends).
class FakeTrayHost {
 public:
  explicit FakeTrayHost(bool answers = true);
  ~FakeTrayHost();
  std::vector<std::string> items() const;
  // The registrations a hung watcher holds unanswered.
  std::size_t registrations_held() const;
  // A method call on the registered item's object (`path`, `interface`), answered as GVariant text.
  GVariant* call(const std::string& service, const std::string& path, const std::string& interface,
                 const std::string& method, GVariant* arguments, const char* reply_type);
  // The menu signals received from `service` so far, by name.
  std::vector<std::string> menu_signals() const;

 private:
  BusThread bus_;
  bool answers_;
  unsigned registration_ = 0;
  unsigned subscription_ = 0;
  mutable std::mutex lock_;
  std::vector<std::string> items_;
  std::vector<std::string> signals_;
  std::vector<GDBusMethodInvocation*> held_;
};

// A notification service: org.freedesktop.Notifications, which keeps what it is asked to show.
class FakeNotificationService {
 public:
  struct Shown {
    std::string app_name, summary, body;
    bool has_image = false;
  };
  FakeNotificationService();
  ~FakeNotificationService();
  std::vector<Shown> shown() const;

 private:
  BusThread bus_;
  unsigned registration_ = 0;
  mutable std::mutex lock_;
  std::vector<Shown> shown_;
};

}  // namespace quintava::testing
