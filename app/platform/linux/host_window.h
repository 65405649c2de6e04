#pragma once
// What the page host does with each of its windows, whatever draws it: a page in a web view
// (page_window) or the recording bar drawn by the program itself (bar_window). Lives on the
// event-loop thread; state() is the snapshot the window publishes at each change.
#include <string_view>

#include "platform/page_host.h"

typedef struct _GtkWidget GtkWidget;

namespace quintava::platform::lnx {

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  // Starts loading what the window shows (a page); nothing for a window that draws itself.
  virtual void load() {}
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void toggle_maximize() = 0;
  // Moves the window to (x, y) physical pixels from the top-left corner of the primary work area.
  virtual void move(int x, int y) = 0;
  // Lets clicks and pointer movement through to the windows below (an empty input shape), or not.
  virtual void set_click_through(bool on) = 0;
  // Delivers an event with its payload (one line of JSON) to what the window shows.
  virtual void send_event(std::string_view event, std::string_view payload) = 0;
  virtual const WindowConfig& config() const = 0;
  virtual GtkWidget* widget() const = 0;
  virtual const WindowState& state() const = 0;
};

}  // namespace quintava::platform::lnx
