/*
 * Types simulated keys into an X display through XTest, for sessions that share one XKeyOutput. A
 * session passes a press, release or click to send_key, which takes the shared lock, brings
 * connection and layout up to date, looks up the key code and lets fake queue and check the
 * events. The session's held_ set follows the server's answers, so its destructor knows which key
 * codes still need a release. connect and fake take no lock themselves: their callers must hold
 * lock_.
 */
#include "platform/linux/x_key_output.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <utility>
#include <vector>

namespace quintava::platform::lnx {

namespace {

std::string failure(const std::string& inner) { return "simulating input failed: (" + inner + ")"; }

xkb_keysym_t keysym_of(OutputKey key) {
  switch (key) {
    case OutputKey::Backspace: return XKB_KEY_BackSpace;
    case OutputKey::Shift: return XKB_KEY_Shift_L;
    case OutputKey::LeftArrow: return XKB_KEY_Left;
    case OutputKey::Control: return XKB_KEY_Control_L;
    // Lower-case symbols matter here: keycode_of compares only the unshifted level, where a letter
    // key carries c rather than C.
    case OutputKey::C: return XKB_KEY_c;
    case OutputKey::V: return XKB_KEY_v;
    case OutputKey::Insert: return XKB_KEY_Insert;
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
    case OutputKey::Insert: return "Insert";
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
    switch (direction) {
      case KeyDirection::Press: return output_->send_key(key, {true}, held_);
      case KeyDirection::Release: return output_->send_key(key, {false}, held_);
      // The accepted press puts the key code in held_ and the accepted release takes it out; if
      // only the release is refused, the code stays and the destructor tries to release it again.
      case KeyDirection::Click: return output_->send_key(key, {true, false}, held_);
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<XKeyOutput> output_;
  std::set<std::uint8_t> held_;
};

}  // namespace

// The session shares ownership of this object, so it can still release its keys after the caller
// has dropped its own pointer. shared_from_this throws unless a shared_ptr already owns the
// object.
std::unique_ptr<KeySession> XKeyOutput::open() { return std::make_unique<XKeySession>(shared_from_this()); }

std::optional<std::string> XKeyOutput::connect() {
  // A new connection needs the test extension and the layout, which is read on it.
  auto prepare = [this](XConnection& fresh) -> std::optional<std::string> {
    const auto* extension = xcb_get_extension_data(fresh.get(), &xcb_test_id);
    if (!extension || !extension->present) return "the X display has no test extension (XTest)";
    auto loaded = KeyMap::load(fresh);
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    keymap_ = std::move(std::get<std::unique_ptr<KeyMap>>(loaded));
    return std::nullopt;
  };
  if (auto error = reopen_if_broken(connection_, prepare)) return failure(*error);
  // The layout may have changed since the last send.
  while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection_->get())}) keymap_->handle_event(event.get());
  return std::nullopt;
}

std::optional<std::string> XKeyOutput::fake(std::uint8_t keycode, std::initializer_list<bool> presses,
                                             std::set<std::uint8_t>& held) {
  // Every event is recorded and queued before any is checked, so they leave in one write and the
  // server takes a click's press and release together. A pause between them (a busy machine) would
  // let the server repeat the key, and a repeated Backspace or V deletes or pastes too much.
  std::vector<std::pair<bool, xcb_void_cookie_t>> sent;
  for (bool press : presses) {
    // Recorded before the request is made, since the listening thread may see the event as soon as
    // the server has it.
    own_keys_->sending(keycode, press);
    sent.emplace_back(press, xcb_test_fake_input_checked(connection_->get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                                         keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
  }
  std::optional<std::string> failed;
  for (auto [press, cookie] : sent) {
    XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_->get(), cookie));
    // xcb_request_check gives null on a lost connection as well as on success, so broken() must be
    // asked before held is changed.
    if (!error && !connection_->broken()) {
      if (press) {
        held.insert(keycode);
      } else {
        held.erase(keycode);
      }
      continue;
    }
    own_keys_->not_sent(keycode, press);
    // Only the first failure is reported, but the loop goes on so that each later event is still
    // checked and recorded as taken or not sent.
    if (failed) continue;
    failed = connection_->broken()
                 ? failure(display_error("the connection was lost"))
                 : failure("the X display refused the key event (error " + std::to_string(error->error_code) + ")");
  }
  return failed;
}

std::optional<std::string> XKeyOutput::send_key(OutputKey key, std::initializer_list<bool> presses,
                                                std::set<std::uint8_t>& held) {
  std::lock_guard guard(lock_);
  if (auto error = connect()) return error;
  const auto keycode = keymap_->keycode_of(keysym_of(key));
  if (!keycode) return failure(std::string("no key types ") + name_of(key) + " in the keyboard layout");
  return fake(static_cast<std::uint8_t>(*keycode), presses, held);
}

void XKeyOutput::release_keycode(std::uint8_t keycode) {
  std::lock_guard guard(lock_);
  // A separate set, because fake erases the code on success while the session's destructor is
  // still iterating over held_.
  std::set<std::uint8_t> held{keycode};
  if (!connect()) fake(keycode, {false}, held);
}

}  // namespace quintava::platform::lnx
