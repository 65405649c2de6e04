// Another application that owns the CLIPBOARD, for the desktop tests: it offers several forms at
// once (as browsers and office programs do), and can misbehave as a hostile or hung owner would.
//   x11_clipboard_owner [--silent] [--endless TARGET] [--trickle TARGET] [TARGET=FILE]...
// Each TARGET=FILE is a form served as the property type TARGET with the file's bytes (in
// increments, INCR, when large). --silent answers no request at all. --endless TARGET offers TARGET
// as an INCR transfer that never ends (256 KiB per increment, as fast as it is fetched); --trickle
// TARGET one that never ends either, 1 KiB every 50 ms. It prints "ready" once it owns the
// CLIPBOARD, "increment" for each increment of an endless or trickling form, and ends when another
// owner takes the CLIPBOARD.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kChunk = 256 * 1024;

xcb_connection_t* c = nullptr;
xcb_window_t window = 0;

xcb_atom_t atom(const std::string& name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return value;
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

enum class Kind { whole, endless, trickle };

struct Form {
  Kind kind = Kind::whole;
  std::string data;
};

struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property, type;
  const Form* form;
  std::size_t offset = 0;
  bool waiting = false;           // the requestor deleted the property; the next increment is due
  Clock::time_point due;          // when a trickling increment goes out
};

std::map<xcb_atom_t, Form> forms;
std::list<Transfer> transfers;
xcb_atom_t clipboard, targets_atom, timestamp_atom, incr;
xcb_timestamp_t owned_since = 0;

void send_increment(Transfer& t) {
  std::string piece;
  if (t.form->kind == Kind::endless) {
    piece.assign(kChunk, 'x');
  } else if (t.form->kind == Kind::trickle) {
    piece.assign(1024, 'y');
  } else {
    piece = t.form->data.substr(t.offset, kChunk);
    t.offset += piece.size();
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
                      static_cast<std::uint32_t>(piece.size()), piece.data());
  xcb_flush(c);
  if (t.form->kind != Kind::whole) say("increment");
  t.waiting = false;
}

void answer(const xcb_selection_request_event_t& request) {
  const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
  bool answered = true;
  if (request.target == targets_atom) {
    std::vector<xcb_atom_t> list{targets_atom, timestamp_atom};
    for (const auto& [target, form] : forms) list.push_back(target);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
  } else if (request.target == timestamp_atom) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_since);
  } else if (auto form = forms.find(request.target); form != forms.end()) {
    if (form->second.kind == Kind::whole && form->second.data.size() <= kChunk) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                          static_cast<std::uint32_t>(form->second.data.size()), form->second.data.data());
    } else {
      const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
      const auto size = static_cast<std::uint32_t>(std::max(form->second.data.size(), kChunk));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
      transfers.push_back({request.requestor, property, request.target, &form->second, 0, false, {}});
    }
  } else {
    answered = false;
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = answered ? property : XCB_NONE;
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  xcb_flush(c);
}

void deleted(const xcb_property_notify_event_t& notify) {
  for (auto it = transfers.begin(); it != transfers.end(); ++it) {
    if (it->requestor != notify.window || it->property != notify.atom) continue;
    if (it->form->kind == Kind::trickle) {
      it->waiting = true;
      it->due = Clock::now() + 50ms;
    } else {
      const bool last = it->form->kind == Kind::whole && it->offset >= it->form->data.size();
      send_increment(*it);
      if (last) transfers.erase(it);
    }
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--silent") {
      silent = true;
      continue;
    }
    c = c ? c : xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    if ((arg == "--endless" || arg == "--trickle") && i + 1 < argc) {
      forms[atom(argv[++i])].kind = arg == "--endless" ? Kind::endless : Kind::trickle;
      continue;
    }
    const auto equals = arg.find('=');
    if (equals == std::string::npos) return 2;
    std::ifstream file(arg.substr(equals + 1), std::ios::binary);
    if (!file) return 2;
    forms[atom(arg.substr(0, equals))].data.assign(std::istreambuf_iterator<char>(file), {});
  }
  c = c ? c : xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  window = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  clipboard = atom("CLIPBOARD");
  targets_atom = atom("TARGETS");
  timestamp_atom = atom("TIMESTAMP");
  incr = atom("INCR");
  // The server's time, from a property change of our own, to take the CLIPBOARD with.
  const xcb_atom_t probe = atom("OWNER_TIME");
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, probe, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(c);
  while (!owned_since) {
    xcb_generic_event_t* event = xcb_wait_for_event(c);
    if (!event) return 3;
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      owned_since = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    }
    std::free(event);
  }
  xcb_set_selection_owner(c, window, clipboard, owned_since);
  xcb_flush(c);
  say("ready");

  for (;;) {
    int timeout = -1;
    for (const auto& t : transfers) {
      if (t.waiting) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t.due - Clock::now()).count();
        timeout = std::max<int>(0, timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms)));
      }
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, timeout);
    for (auto& t : transfers) {
      if (t.waiting && Clock::now() >= t.due) send_increment(t);
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const auto type = event->response_type & 0x7F;
      if (type == XCB_SELECTION_REQUEST && !silent) {
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->state == XCB_PROPERTY_DELETE && notify->window != window) deleted(*notify);
      } else if (type == XCB_SELECTION_CLEAR) {
        say("cleared");
        std::free(event);
        return 0;
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 3;
  }
}
