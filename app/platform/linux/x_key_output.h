#pragma once
// Simulated keys through XTest, with the key codes of the current layout (the C and V keys are the
// keys that type those letters). Every send is recorded first, so the keyboard knows it for the
// program's own. A session releases the keys it still holds when it is dropped.
#include <memory>
#include <mutex>
#include <initializer_list>
#include <set>

#include "platform/key_output.h"
#include "platform/linux/own_keys.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_keymap.h"

namespace quintava::platform::lnx {

class XKeyOutput : public KeyOutput, public std::enable_shared_from_this<XKeyOutput> {
 public:
  explicit XKeyOutput(std::shared_ptr<OwnKeys> own_keys) : own_keys_(std::move(own_keys)) {}
  std::unique_ptr<KeySession> open() override;

  // Sends the presses (true) and releases (false) of the key of `key` in the current layout, in
  // order and together; `held` follows what the server took. The failure text, or nothing.
  std::optional<std::string> send_key(OutputKey key, std::initializer_list<bool> presses,
                                      std::set<std::uint8_t>& held);
  // Releases a key code that a session holds; errors are of no use at that point.
  void release_keycode(std::uint8_t keycode);

 private:
  std::optional<std::string> connect();
  std::optional<std::string> fake(std::uint8_t keycode, std::initializer_list<bool> presses,
                                  std::set<std::uint8_t>& held);

  std::shared_ptr<OwnKeys> own_keys_;
  // One connection for every session (opening one and reading the layout costs milliseconds).
  std::mutex lock_;
  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<KeyMap> keymap_;
};

}  // namespace quintava::platform::lnx
