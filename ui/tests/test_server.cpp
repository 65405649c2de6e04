// A page host over the test pages, for the browser tests. Prints one JSON line with the port, the
// control token and the page addresses, then serves until its standard input closes.
//
//   page_test_server DATA_DIR
//
// Commands: echo (answers its arguments), bytes (length and byte sum of a raw payload), fail
// (rejects), slow {ms, value} (a task that answers after ms), record {n} / log (the order in which
// calls ran), emit {window, event, payload}, twice (answers twice), drop (never answers), text
// {text} (answers with its text as the value's JSON, unread).
#include <chrono>
#include <iostream>
#include <numeric>
#include <thread>

#include "dictation/key_names.h"
#include "pages/config.h"
#include "pages/events.h"
#include "platform/page_host.h"

namespace quintava {
PageTable test_pages();
}

using nlohmann::json;
using namespace quintava;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_test_server DATA_DIR\n";
    return 2;
  }
  auto context = app_context_thread(test_pages());
  if (auto* error = std::get_if<std::string>(&context)) {
    std::cerr << *error << "\n";
    return 101;
  }
  auto setup = page_host_setup(std::get<AppContext>(context));
  setup.key_code = key_code;
  auto started = platform::start_page_host(std::move(setup), argv[1]);
  if (auto* error = std::get_if<std::string>(&started)) {
    std::cerr << *error << "\n";
    return 101;
  }
  auto host = std::get<std::shared_ptr<platform::PageHost>>(started);
  send_events_to(host);
  auto log = std::make_shared<json>(json::array());

  host->set_command_handler([host, log](platform::CommandRequest request) {
    const auto* args = std::get_if<json>(&request.payload);
    const json none = json::object();
    const json& a = args && args->is_object() ? *args : none;
    const auto& name = request.name;
    if (name == "echo") {
      request.reply.resolve(args ? *args : json("bytes"));
    } else if (name == "bytes") {
      const auto* raw = std::get_if<std::vector<std::uint8_t>>(&request.payload);
      if (!raw) request.reply.reject("expected raw bytes");
      else request.reply.resolve({{"length", raw->size()}, {"sum", std::accumulate(raw->begin(), raw->end(), 0)}});
    } else if (name == "fail") {
      request.reply.reject("It failed");
    } else if (name == "slow") {
      host->spawn_task([reply = request.reply, ms = a.value("ms", 0), value = a.value("value", json())] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        reply.resolve(value);
      });
    } else if (name == "record") {
      log->push_back(a.value("n", json()));
      request.reply.resolve(nullptr);
    } else if (name == "log") {
      request.reply.resolve(*log);
    } else if (name == "emit") {
      request.reply.resolve(emit_json_to(a.value("window", ""), a.value("event", ""), a.value("payload", json())));
    } else if (name == "twice") {
      request.reply.resolve(1);
      request.reply.resolve(2);
    } else if (name == "text") {
      request.reply.resolve_serialized(a.value("text", ""));
    } else if (name == "drop") {
    } else {
      return false;
    }
    return true;
  });

  json ready = {{"port", host->port()}, {"pages", json::object()}};
  for (const char* label : {"settings", "pill", "offer"}) ready["pages"][label] = host->page_address(label);
  std::cout << ready.dump() << std::endl;

  std::thread watcher([host] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    host->exit(0);
  });
  int code = host->run();
  watcher.join();
  return code;
}
