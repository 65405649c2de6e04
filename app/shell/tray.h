#pragma once
// The tray icon "main" and its menu: the status line with the talk keys, paste the last dictation,
// meeting notes, the settings window on a tab, share, updates and quit. The setup hook builds it
// once; menu choices arrive on the event loop.
#include <string>

#include "platform/page_host.h"
#include "shell/app_state.h"

namespace quintava {

// "Hold " + the talk-key label + " to dictate · tap for hands-free".
std::string tray_status_text(const std::string& talk_key_label);

// The icon with its eleven menu entries in display order.
platform::TrayIcon tray_icon(const std::string& status_text);

// The action of a menu choice; an id without an action is ignored. No action waits for the thread
// or task it starts. The meeting item starts or stops a meeting with the shared settings.
void on_tray_menu_event(const AppHandle& app, const AppState& state, const std::string& id);

// Pastes the newest history entry's text into the focused application, 250 ms later on a thread of
// its own; does nothing when the history is empty.
void paste_last_dictation();

// The share code: the stored "referral-code" when it is exactly 8 bytes, else a new one (the first
// 8 hexadecimal digits of a random UUID) that is stored for the next share.
std::string referral_code();

// The text that the share item puts on the clipboard, linking to the maker's site with the code.
std::string share_text(const std::string& code);

}  // namespace quintava
