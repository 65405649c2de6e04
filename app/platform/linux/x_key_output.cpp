#include "platform/linux/x_key_output.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace quintava::platform::lnx {

namespace {

std::string failure(const std::string& inner) { return "simulating input failed: (" + inner + ")"; }

xkb_keysym_t keysym_of(OutputKey key) {
  switch (key) {
    case OutputKey::Backspace: return XKB_KEY_BackSpace;
    case OutputKey::Shift: return XKB_KEY_Shift_L;
    case OutputKey::LeftArrow: return XKB_KEY_Left;
    case OutputKey::Control: return XKB_KEY_Control_L;
    case OutputKey::C: return XKB_KEY_c;
    case OutputKey::V: return XKB_KEY_v;
  }
  return XKB_KEY_NoSymbol;
}

const char* name_of(OutputKey key) {
  switch (key) {
    case OutputKey::Backspace: return "Backspace";
    case OutputKey::Shift: return "Shift";
    case OutputKey::LeftArrow: return "Left";
    case OutputKey::Control: return "Control";
    case OutputKey::C: return "c";
    case OutputKey::V: return "v";
  }
  return "?";
}

class XKeySession : public KeySession {
 public:
  explicit XKeySession(std::shared_ptr<XKeyOutput> output) : output_(std::move(output)) {}
  ~XKeySession() override {
    for (auto keycode : held_) output_->release_keycode(keycode);
  }

  std::optional<std::string> send(OutputKey key, KeyDirection direction) override {
    if (direction != KeyDirection::Release) {
      if (auto error = output_->send_key(key, true, held_)) return error;
    }
    if (direction != KeyDirection::Press) {
      if (auto error = output_->send_key(key, false, held_)) return error;
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<XKeyOutput> output_;
  std::set<std::uint8_t> held_;
};

}  // namespace

std::unique_ptr<KeySession> XKeyOutput::open() { return std::make_unique<XKeySession>(shared_from_this()); }

std::optional<std::string> XKeyOutput::connect() {
  if (connection_ && connection_->broken()) {
    keymap_.reset();
    connection_.reset();
  }
  if (!connection_) {
    auto opened = XConnection::open();
    if (auto* error = std::get_if<std::string>(&opened)) return failure(*error);
    auto connection = std::move(std::get<std::unique_ptr<XConnection>>(opened));
    const auto* extension = xcb_get_extension_data(connection->get(), &xcb_test_id);
    if (!extension || !extension->present) return failure("the X display has no test extension (XTest)");
    auto loaded = KeyMap::load(*connection);
    if (auto* error = std::get_if<std::string>(&loaded)) return failure(*error);
    connection_ = std::move(connection);
    keymap_ = std::move(std::get<std::unique_ptr<KeyMap>>(loaded));
  }
  // The layout may have changed since the last send.
  while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection_->get())}) keymap_->handle_event(event.get());
  return std::nullopt;
}

std::optional<std::string> XKeyOutput::fake(std::uint8_t keycode, bool press) {
  own_keys_->sending(keycode, press);
  auto cookie = xcb_test_fake_input_checked(connection_->get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_->get(), cookie));
  if (!error && !connection_->broken()) return std::nullopt;
  own_keys_->not_sent(keycode, press);
  if (connection_->broken()) return failure(display_error("the connection was lost"));
  return failure("the X display refused the key event (error " + std::to_string(error->error_code) + ")");
}

std::optional<std::string> XKeyOutput::send_key(OutputKey key, bool press, std::set<std::uint8_t>& held) {
  std::lock_guard guard(lock_);
  if (auto error = connect()) return error;
  const auto keycode = keymap_->keycode_of(keysym_of(key));
  if (!keycode) return failure(std::string("no key types ") + name_of(key) + " in the keyboard layout");
  const auto code = static_cast<std::uint8_t>(*keycode);
  if (auto error = fake(code, press)) return error;
  if (press) {
    held.insert(code);
  } else {
    held.erase(code);
  }
  return std::nullopt;
}

void XKeyOutput::release_keycode(std::uint8_t keycode) {
  std::lock_guard guard(lock_);
  if (!connect()) fake(keycode, false);
}

}  // namespace quintava::platform::lnx
