/*
 * Runs page host commands through run_page_call with no real host behind them, and checks two
 * things for each: the answer the page gets and what the command did to its target. The call
 * helper builds the request and catches the reply, while the target writes its effects down as
 * text. One test walks a table of commands with the window open, the other leaves the window
 * absent.
 */
#include "platform/page_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quintava::platform {
namespace {

using nlohmann::json;

// A host as the host commands of one call of window "settings" see it; writes down what they do.
class RecordingTarget final : public PageCommandTarget {
 public:
  // Empty unless a test sets it, which stands for a window that is gone.
  std::optional<WindowState> state;
  // One text per effect, in call order. Pure queries such as window() and scale_factor() add
  // nothing, so a reading command is expected to leave this empty.
  std::vector<std::string> done;

  const AppInfo& app() const override { return app_; }
  void listen(const std::string& event, bool on) override { done.push_back((on ? "listen " : "unlisten ") + event); }
  void emit(const std::string& event, const json& payload) override {
    done.push_back("emit " + event + " " + payload.dump());
  }
  void emit_to(const std::string& window, const std::string& event, const json& payload) override {
    // A payload the page left out is expected as JSON null, giving "emit_to pill e null".
    done.push_back("emit_to " + window + " " + event + " " + payload.dump());
  }
  std::optional<WindowState> window() const override { return state; }
  void act(WindowAction action) override {
    // The last branch takes whatever is neither show nor hide, so a further WindowAction would be
    // recorded as toggle_maximize until it gets its own branch.
    done.push_back(action == WindowAction::show   ? "show"
                   : action == WindowAction::hide ? "hide"
                                                  : "toggle_maximize");
  }
  double scale_factor() const override { return 1.5; }
  void notify(Notification notification) override {
    done.push_back("notify " + notification.title + "|" + notification.body);
  }

 private:
  AppInfo app_{"Quintava", "1.2.3", "app.quintava"};
};

struct Answer {
  // If no reply comes, the answer stays {false, null}; no case expects that, so an unanswered
  // command fails its test.
  bool ok = false;
  json value;
  bool operator==(const Answer&) const = default;
};

// Runs one host command of window "settings" against `target`.
Answer call(RecordingTarget& target, const std::string& name, json args) {
  Answer answer;
  // The callback writes to a local by reference, so the command has to answer before this function
  // returns.
  Reply reply(name, [&](bool ok, const json& value) { answer = {ok, value}; });
  run_page_call(CommandRequest{name, std::move(args), "settings", reply}, {}, target);
  return answer;
}

// Focus is left unset, which is why window.is_focused is expected to be false. The four numbers
// differ, so swapped fields would show.
WindowState open_window() {
  WindowState state;
  state.label = "settings";
  state.title = "Settings";
  state.visible = true;
  state.maximised = true;
  state.x = 10, state.y = 20, state.width = 800, state.height = 600;
  return state;
}

TEST(PageCommands, HostCommandsAnswerAndActOnTheirTarget) {
  // Shared by an event of the wrong type (5) and by arguments that are an array: both count as a
  // missing key.
  const std::string no_event =
      "invalid args `event` for command `event.listen`: command event.listen missing required key event";
  struct Case {
    std::string name;
    json args;
    Answer answer;
    std::vector<std::string> done;
  };
  // A notification body that is not text is expected to become empty: body 3 is recorded as
  // "notify Done|".
  const std::vector<Case> cases = {
      {"app.name", json::object(), {true, "Quintava"}, {}},
      {"app.version", json::object(), {true, "1.2.3"}, {}},
      {"app.identifier", json::object(), {true, "app.quintava"}, {}},
      {"event.listen", {{"event", "open-tab"}}, {true, nullptr}, {"listen open-tab"}},
      {"event.unlisten", {{"event", "open-tab"}}, {true, nullptr}, {"unlisten open-tab"}},
      {"event.listen", {{"event", 5}}, {false, no_event}, {}},
      // Arguments that are no object count as none.
      {"event.listen", json::array({"open-tab"}), {false, no_event}, {}},
      {"event.emit", {{"event", "e"}, {"payload", {1, 2}}}, {true, nullptr}, {"emit e [1,2]"}},
      {"event.emit_to", {{"target", "pill"}, {"event", "e"}}, {true, nullptr}, {"emit_to pill e null"}},
      {"event.emit_to",
       {{"event", "e"}},
       {false, "invalid args `target` for command `event.emit_to`: command event.emit_to missing required key target"},
       {}},
      {"window.show", json::object(), {true, nullptr}, {"show"}},
      {"window.hide", json::object(), {true, nullptr}, {"hide"}},
      {"window.toggle_maximize", json::object(), {true, nullptr}, {"toggle_maximize"}},
      {"window.is_visible", json::object(), {true, true}, {}},
      {"window.is_focused", json::object(), {true, false}, {}},
      {"window.is_maximized", json::object(), {true, true}, {}},
      {"window.inner_size", json::object(), {true, {{"width", 800}, {"height", 600}}}, {}},
      {"window.outer_position", json::object(), {true, {{"x", 10}, {"y", 20}}}, {}},
      {"window.scale_factor", json::object(), {true, 1.5}, {}},
      {"window.title", json::object(), {true, "Settings"}, {}},
      {"window.center", json::object(), {false, "Command window.center not found"}, {}},
      {"notification.is_permission_granted", json::object(), {true, true}, {}},
      {"notification.request_permission", json::object(), {true, "granted"}, {}},
      {"notification.notify", {{"title", "Done"}, {"body", 3}}, {true, nullptr}, {"notify Done|"}},
      {"clipboard.read", json::object(), {false, "Command clipboard.read not found"}, {}},
  };
  for (const auto& c : cases) {
    // A fresh target per case keeps earlier effects out of the comparison.
    RecordingTarget target;
    target.state = open_window();
    EXPECT_EQ(call(target, c.name, c.args), c.answer) << c.name << " " << c.args.dump();
    EXPECT_EQ(target.done, c.done) << c.name << " " << c.args.dump();
  }
}

TEST(PageCommands, WindowCommandsOfAGoneWindowDoNothing) {
  // window.center is no known command, yet here the missing window is reported instead of "not
  // found": the window is checked before the command name.
  for (const std::string name : {"window.show", "window.is_visible", "window.center"}) {
    RecordingTarget target;
    EXPECT_EQ(call(target, name, json::object()), (Answer{false, "Window settings not found"})) << name;
    EXPECT_TRUE(target.done.empty()) << name;
  }
}

}  // namespace
}  // namespace quintava::platform
