// A page host over the program's own pages with scripted commands, for the pages' browser tests.
// It answers the command names of the program from answers the test sets, records every call, and
// sends the events the test asks for.
//
//   page_fixture_server DATA_DIR
//
// Prints one JSON line with the port and the page addresses, then reads requests from standard
// input, one JSON object per line, and answers each with one JSON line {"id", "result"} on standard
// output. It ends when standard input closes. Requests ("op"):
//   answer {command, answers: [{value} | {error} | {hold: true}, ...]}
//        the answers for the next calls of a command in order; the last one stays for later calls.
//        A held call waits for a release.
//   release {command, value | error}   answers the oldest held call of the command; false if none
//   calls                               every call so far: {command, args, window}
//   reset                               forgets answers, calls and held calls (held ones are dropped)
//   emit {window, event, payload}       sends an event; whether a page listened
//   show {label, x?, y?}                places and shows a window
//   window {label}                      the window's state
//   default_settings                    the default settings record as the program writes it
//   stored {file, text}                 the text of history.json or meetings.json read and written
//                                       again by the program's own reader and writer: what
//                                       get_history or get_meetings would answer for that file
// A command without an answer set answers null, but key_label, which answers the key names joined
// by " + ", and history_page, which, unless answers are set for it, takes the answer set for
// get_history (the whole stored list) and answers the page of it that its arguments ask for, made by
// the program's own paging; a name outside the program's commands is unknown, and a command outside
// the calling window's permissions is refused as the program refuses it.
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "dictation/key_names.h"
#include "pages/config.h"
#include "pages/events.h"
#include "pages/page_table.h"
#include "platform/page_host.h"
#include "meetings/meeting.h"
#include "records/history.h"
#include "records/history_view.h"
#include "records/settings.h"

namespace platform = quintava::platform;
using Json = nlohmann::json;

namespace {

const std::set<std::string, std::less<>> program_commands{
    "get_settings",   "save_settings",   "key_status",      "set_api_key",          "test_key",
    "key_label",      "pause_hotkey",    "get_history",     "history_page",         "delete_history",
    "devices",
    "models",         "download_model",  "try_cleanup",     "get_meetings",         "delete_meeting",
    "toggle_meeting", "meeting_status",  "meeting_live",    "meeting_template",     "set_meeting_template",
    "meeting_catch_up", "meeting_ask",   "rewrite_meeting", "sync_status",          "sync_turn_on",
    "sync_now",       "sync_turn_off"};

std::string joined_keys(const Json& keys) {
  std::string label;
  for (const auto& key : keys) label += (label.empty() ? "" : " + ") + (key.is_string() ? key.get<std::string>() : key.dump());
  return label;
}

// The page of the whole list `history` (get_history's answer) that a history_page call asks for.
Json history_page_of(const Json& history, const Json& args) {
  auto items = quintava::read_history_json(history.dump());
  if (!items) throw std::runtime_error("the answer set for get_history is no history: " + items.error);
  quintava::HistoryPageAsk ask;
  ask.from = args.value("from", std::uint64_t{0});
  ask.count = args.value("count", std::uint64_t{0});
  if (args.contains("query") && args["query"].is_string()) ask.query = args["query"].get<std::string>();
  if (args.contains("since") && args["since"].is_number()) ask.since = args["since"].get<double>();
  return Json::parse(quintava::history_page_reply(*quintava::make_history_view(std::move(*items.value)), ask));
}

class Script {
 public:
  void set(const std::string& command, std::deque<Json> answers) {
    std::lock_guard lock(mutex_);
    answers_[command] = std::move(answers);
  }

  // Answers a call now, or keeps it until a release.
  void take(const platform::CommandRequest& request) {
    Json answer;
    Held held{request.reply, nullptr};
    {
      std::lock_guard lock(mutex_);
      const auto* args = std::get_if<Json>(&request.payload);
      const Json arguments = args ? *args : Json("bytes");
      calls_.push_back({{"command", request.name}, {"args", arguments}, {"window", request.window}});
      // A page of the history is cut from the whole list set for get_history.
      std::string answered_by = request.name;
      if (request.name == "history_page" && answers_["history_page"].empty()) {
        answered_by = "get_history";
        held.shape = [arguments](const Json& history) { return history_page_of(history, arguments); };
      }
      auto& queue = answers_[answered_by];
      if (!queue.empty()) {
        answer = queue.front();
        if (queue.size() > 1) queue.pop_front();
      } else if (request.name == "key_label" && args && args->is_object()) {
        answer = {{"value", joined_keys(args->value("keys", Json::array()))}};
      } else if (held.shape) {
        answer = {{"value", Json::array()}};
      }
      if (answer.is_object() && answer.value("hold", false)) {
        held_[answered_by].push_back(std::move(held));
        return;
      }
    }
    send(held, answer);
  }

  bool release(const std::string& command, const Json& answer) {
    Held held;
    {
      std::lock_guard lock(mutex_);
      auto& queue = held_[command];
      if (queue.empty()) return false;
      held = std::move(queue.front());
      queue.pop_front();
    }
    send(held, answer);
    return true;
  }

  Json calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void reset() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    held_.clear();
    calls_ = Json::array();
  }

 private:
  // A call's reply, and what makes its value of the answer set (nothing: the value itself).
  struct Held {
    platform::Reply reply;
    std::function<Json(const Json&)> shape;
  };

  static void send(const Held& held, const Json& answer) {
    if (answer.is_object() && answer.contains("error")) {
      held.reply.reject(answer["error"]);
      return;
    }
    const Json value = answer.is_object() && answer.contains("value") ? answer["value"] : Json();
    if (!held.shape) {
      held.reply.resolve(value);
      return;
    }
    try {
      held.reply.resolve(held.shape(value));
    } catch (const std::exception& error) {
      held.reply.reject(error.what());
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Json>> answers_;
  std::map<std::string, std::deque<Held>> held_;
  Json calls_ = Json::array();
};

Json window_json(const platform::PageHost& host, const std::string& label) {
  auto state = host.window(label);
  if (!state) return nullptr;
  return {{"label", state->label}, {"visible", state->visible}, {"focused", state->focused},
          {"x", state->x},         {"y", state->y},             {"width", state->width},
          {"height", state->height}, {"clickThrough", state->click_through}};
}

template <class Read, class Write>
Json reread(const std::string& text, Read read, Write write) {
  auto records = read(text);
  if (!records) throw std::runtime_error(records.error);
  return Json::parse(write(*records.value));
}

Json stored(const std::string& file, const std::string& text) {
  if (file == "history.json") return reread(text, quintava::read_history_json, quintava::serialize_history);
  if (file == "meetings.json")
    return reread(text, quintava::read_meetings_json, quintava::serialize_meetings_compact);
  throw std::runtime_error("no reader for " + file);
}

Json handle(platform::PageHost& host, Script& script, const Json& request) {
  const auto op = request.value("op", "");
  if (op == "answer") {
    std::deque<Json> answers;
    for (const auto& answer : request.at("answers")) answers.push_back(answer);
    script.set(request.at("command"), std::move(answers));
    return true;
  }
  if (op == "release") return script.release(request.at("command"), request);
  if (op == "calls") return script.calls();
  if (op == "reset") {
    script.reset();
    return true;
  }
  if (op == "emit")
    return quintava::emit_json_to(request.value("window", ""), request.value("event", ""), request.value("payload", Json()));
  if (op == "show") {
    const std::string label = request.at("label");
    if (request.contains("x")) host.set_position(label, request["x"], request["y"]);
    return host.show(label);
  }
  if (op == "window") return window_json(host, request.at("label"));
  if (op == "default_settings") return Json::parse(quintava::serialize_settings_compact(quintava::default_settings()));
  if (op == "stored") return stored(request.at("file"), request.at("text"));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_fixture_server DATA_DIR\n";
    return 2;
  }
  auto context = quintava::app_context_thread(quintava::embedded_pages());
  if (auto* error = std::get_if<std::string>(&context)) {
    std::cerr << *error << "\n";
    return 101;
  }
  auto setup = quintava::page_host_setup(std::get<quintava::AppContext>(context));
  setup.key_code = quintava::key_code;
  auto started = platform::start_page_host(std::move(setup), argv[1]);
  if (auto* error = std::get_if<std::string>(&started)) {
    std::cerr << *error << "\n";
    return 101;
  }
  auto host = std::get<std::shared_ptr<platform::PageHost>>(started);
  quintava::send_events_to(host);
  auto script = std::make_shared<Script>();
  // Each window's page may call only its own commands, as in the program.
  host->set_command_handler([script, permissions = std::get<quintava::AppContext>(context).permissions](
                                platform::CommandRequest request) {
    if (!permissions.allows_program_command(request.name, request.window)) {
      request.reply.reject(quintava::not_allowed_text(request.name));
      return true;
    }
    if (!program_commands.contains(request.name)) return false;
    script->take(request);
    return true;
  });

  Json ready = {{"port", host->port()}, {"pages", Json::object()}};
  for (const char* label : {"settings", "pill", "offer"}) ready["pages"][label] = host->page_address(label);
  std::cout << ready.dump() << std::endl;

  std::thread reader([host, script] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      Json answer = {{"id", nullptr}};
      try {
        auto request = Json::parse(line);
        answer["id"] = request.value("id", Json());
        answer["result"] = handle(*host, *script, request);
      } catch (const std::exception& error) {
        answer["error"] = error.what();
      }
      std::cout << answer.dump() << std::endl;
    }
    host->exit(0);
  });
  int code = host->run();
  reader.join();
  return code;
}
