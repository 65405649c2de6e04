/*
 * Turns the display's raw key events into callbacks with virtual-key codes, and answers which keys
 * are down. listen owns a connection for its whole run: it drains the queued events, checks for a
 * lost connection or a stop, then sleeps in poll until the socket or wake_ has something.
 * Questions asked on the listening thread are answered from holders_ and pressed_code_, which that
 * thread alone touches; other threads ask the server over a second connection under query_lock_.
 * lock_ guards only the listening and stop flags and the thread id, and is not held during the
 * callback, which may therefore ask about keys.
 */
#include "platform/linux/x_keyboard.h"

#include <poll.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

namespace quintava::platform::lnx {

namespace {

// The devices of the display that inject keys through XTest (one per master keyboard).
std::set<std::uint16_t> xtest_devices(xcb_connection_t* connection, std::set<std::uint16_t>& known) {
  std::set<std::uint16_t> xtest;
  known.clear();
  auto cookie = xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL);
  XcbPtr<xcb_input_xi_query_device_reply_t> reply(xcb_input_xi_query_device_reply(connection, cookie, nullptr));
  // Without a reply, known stays empty, so the next key event finds its device unknown and the
  // query is made again.
  if (!reply) return xtest;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem > 0; xcb_input_xi_device_info_next(&it)) {
    known.insert(it.data->deviceid);
    const std::string_view name(xcb_input_xi_device_info_name(it.data),
                                static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (name.find("XTEST") != std::string_view::npos) xtest.insert(it.data->deviceid);
  }
  return xtest;
}

// The keys down at this moment by the server's keymap (32 bytes, one bit per key code).
std::optional<std::array<std::uint8_t, 32>> keys_down(xcb_connection_t* connection) {
  XcbPtr<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
  if (!reply) return std::nullopt;
  std::array<std::uint8_t, 32> bits{};
  std::memcpy(bits.data(), reply->keys, bits.size());
  return bits;
}

// Key 38, for example, is bit 6 of byte 4, as 38 / 8 = 4 and 38 % 8 = 6.
bool bit(const std::array<std::uint8_t, 32>& bits, unsigned key) { return (bits[key / 8] >> (key % 8)) & 1; }

std::optional<std::string> select_raw_keys(XConnection& x) {
  const auto* extension = xcb_get_extension_data(x.get(), &xcb_input_id);
  if (!extension || !extension->present) return std::string("the X display has no input extension (XInput2)");
  XcbPtr<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(x.get(), xcb_input_xi_query_version(x.get(), 2, 2), nullptr));
  // From 2.1 on, raw events also arrive while another client has grabbed the keyboard. The minor
  // version counts only for major version 2: 2.0 is refused, 2.1 passes.
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
    return std::string("the X display's input extension is older than XInput 2.1");
  // The request reads the mask words straight after the header in memory, so both sit in one
  // struct; the 1 in the header is the number of 32-bit words that follow.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
         XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  XcbPtr<xcb_generic_error_t> error(
      xcb_request_check(x.get(), xcb_input_xi_select_events_checked(x.get(), x.root(), 1, &mask.head)));
  if (error) return std::string("the X display refused the raw key events");
  return std::nullopt;
}

}  // namespace

XKeyboard::XKeyboard(std::shared_ptr<OwnKeys> own_keys) : own_keys_(std::move(own_keys)) {}

XKeyboard::~XKeyboard() = default;

void XKeyboard::stop() {
  std::lock_guard guard(lock_);
  // The flag is set before the signal, so a listener woken by it finds the flag; the signal is
  // what ends a poll that has no timeout.
  stop_ = true;
  wake_.signal();
}

bool XKeyboard::wait_listening(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [&] { return listening_; });
}

std::optional<std::string> XKeyboard::listen(Callback callback) {
  auto opened = XConnection::open();
  if (auto* error = std::get_if<std::string>(&opened)) return *error;
  auto& x = *std::get<std::unique_ptr<XConnection>>(opened);
  auto loaded = KeyMap::load(x);
  if (auto* error = std::get_if<std::string>(&loaded)) return *error;
  auto& keymap = *std::get<std::unique_ptr<KeyMap>>(loaded);
  // Selected before the keys already down are read: a key that changes in between still has its
  // event queued, so the loop below corrects the starting state.
  if (auto error = select_raw_keys(x)) return error;
  const std::uint8_t input_opcode = xcb_get_extension_data(x.get(), &xcb_input_id)->major_opcode;

  std::set<std::uint16_t> known_devices;
  auto xtest = xtest_devices(x.get(), known_devices);
  // Keys already down when listening starts are down as far as the callback is told; they have no
  // device of their own (0), and any release lets them go.
  for (auto& holders : holders_) holders.clear();
  pressed_code_.fill(0);
  if (auto bits = keys_down(x.get())) {
    for (unsigned key = 8; key < 256; ++key) {
      if (!bit(*bits, key)) continue;
      holders_[key].insert(0);
      const auto code = keymap.virtual_key(static_cast<xkb_keycode_t>(key));
      pressed_code_[key] = code ? code : code_for_unmapped_key(static_cast<std::uint8_t>(key));
    }
  }

  {
    std::lock_guard guard(lock_);
    if (listening_) return std::string("a hook already listens on this keyboard");
    listening_ = true;
    listener_thread_ = std::this_thread::get_id();
  }
  changed_.notify_all();

  auto handle_key = [&](const xcb_input_raw_key_press_event_t* raw, bool press) {
    const auto key = static_cast<std::uint8_t>(raw->detail);
    // An id not seen before means a device was added after the last query, so both sets are read
    // afresh before the event is classified.
    if (!known_devices.count(raw->sourceid)) xtest = xtest_devices(x.get(), known_devices);
    // Other programs can inject through the same XTest devices, so the device alone does not
    // decide. The record is asked only for events from such a device, which keeps a press on a
    // real keyboard from being matched with it.
    const bool simulated = xtest.count(raw->sourceid) > 0 && own_keys_->take(key, press);
    std::uint16_t code = keymap.virtual_key(key);
    // If key 38 went down as A (0x41) and the layout then changed to one where it gives Q (0x51),
    // its release is still reported as 0x41, matching the press.
    if (!press && pressed_code_[key]) code = pressed_code_[key];  // the layout may have changed meanwhile
    if (code == 0) code = code_for_unmapped_key(key);
    callback(KeyEvent{press ? KeyEvent::Kind::Press : KeyEvent::Kind::Release, code, simulated});
    // The state moves on only after the callback, which asks about the state before the event.
    if (press) {
      holders_[key].insert(raw->sourceid);
      pressed_code_[key] = code;
    } else {
      holders_[key].erase(raw->sourceid);
      holders_[key].erase(0);
      // A key counts as down until its last holder lets go: held by devices 9 and 12, it keeps its
      // code when 9 releases it and loses it when 12 does.
      if (holders_[key].empty()) pressed_code_[key] = 0;
    }
  };

  std::optional<std::string> ended;
  pollfd fds[2] = {{xcb_get_file_descriptor(x.get()), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  for (;;) {
    // This must come before poll: xcb may have read events into its own queue while waiting for a
    // reply, and the socket would not show them as readable.
    while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(x.get())}) {
      if (keymap.handle_event(event.get())) continue;
      if ((event->response_type & 0x7F) != XCB_GE_GENERIC) continue;
      const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
      if (generic->extension != input_opcode) continue;
      const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event.get());
      if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS) handle_key(raw, true);
      if (generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) handle_key(raw, false);
    }
    // xcb_poll_for_event returns null for a lost connection just as for an empty queue, so the
    // loop's end does not tell them apart.
    if (x.broken()) {
      ended = display_error("the keyboard lost its connection");
      break;
    }
    {
      std::lock_guard guard(lock_);
      if (stop_) break;
    }
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      ended = std::string("waiting for key events failed: ") + std::strerror(errno);
      break;
    }
    if (fds[1].revents & POLLIN) wake_.drain();
  }

  {
    std::lock_guard guard(lock_);
    listening_ = false;
    stop_ = false;  // a stop asked before listening began ends that listen at once
    listener_thread_ = {};
  }
  changed_.notify_all();
  return ended;
}

namespace {

bool any_answers(std::span<const std::uint16_t> asked, std::uint16_t down) {
  return std::any_of(asked.begin(), asked.end(), [&](std::uint16_t code) { return key_code_answers(code, down); });
}

}  // namespace

bool XKeyboard::is_key_down(std::uint16_t code) { return any_key_down(std::span(&code, 1)); }

bool XKeyboard::any_key_down(std::span<const std::uint16_t> codes) {
  {
    std::lock_guard guard(lock_);
    // Inside the callback the tables still show the state before the event being handled, which
    // the server's keymap could not tell. Other threads must not read these tables, as no lock
    // protects them.
    if (listening_ && listener_thread_ == std::this_thread::get_id()) {
      for (unsigned key = 0; key < 256; ++key) {
        if (!holders_[key].empty() && any_answers(codes, pressed_code_[key])) return true;
      }
      return false;
    }
  }
  return key_down_now(codes);
}

bool XKeyboard::key_down_now(std::span<const std::uint16_t> codes) {
  std::lock_guard guard(query_lock_);
  // The layout is read on each new connection.
  auto prepare = [this](XConnection& fresh) -> std::optional<std::string> {
    auto loaded = KeyMap::load(fresh);
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    query_keymap_ = std::move(std::get<std::unique_ptr<KeyMap>>(loaded));
    return std::nullopt;
  };
  // False therefore means either that none of the keys is down or that the display could not be
  // asked.
  if (reopen_if_broken(query_connection_, prepare)) return false;
  while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(query_connection_->get())})
    query_keymap_->handle_event(event.get());
  auto bits = keys_down(query_connection_->get());
  if (!bits) return false;
  for (unsigned key = 8; key < 256; ++key) {
    if (!bit(*bits, key)) continue;
    auto key_code = query_keymap_->virtual_key(static_cast<xkb_keycode_t>(key));
    // The same fallback as in listen, so a key without a code is found under the number its events
    // carried; key 200 becomes 0x1C8.
    if (key_code == 0) key_code = code_for_unmapped_key(static_cast<std::uint8_t>(key));
    if (any_answers(codes, key_code)) return true;
  }
  return false;
}

}  // namespace quintava::platform::lnx
