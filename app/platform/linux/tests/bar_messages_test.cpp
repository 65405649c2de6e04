// Every message the program puts on the recording bar, as the bar shows it (whole, or its short
// form), fits the message's 340 px at scale 1: measured with pango at the bar's font, as the bar's
// own drawing lays it out, with the phase's symbol before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/bar_message.h"
#include "dictation/stop.h"
#include "platform/audio.h"
#include "speech/audio.h"
#include "platform/linux/bar_drawing.h"

namespace quintava::platform::lnx {
namespace {

struct Message {
  PillPhase phase;
  std::string text;  // as the program builds it, with typical values for what it takes in
};

// By where they come from. Texts the program takes from elsewhere (an error of the sound server or
// of a speech service, an application's name) stand here with long ones of their kind.
const std::vector<Message>& bar_messages() {
  using enum PillPhase;
  static const std::vector<Message> messages = {
      // The start of a recording.
      {done, "Quintava is off in Microsoft Visual Studio Code"},
      {error, "Download the offline model in Settings first (one time)"},
      {error, "Unlock your keyring: your API key is kept there"},
      {error, "Your keyring isn't answering, so your API key can't be read"},
      {error, "Choose a speech engine in Settings: offline, or a free Groq key"},
      {error, "No microphone found"},
      {error, kSoundServiceSilent},
      {error, "Unsupported microphone format"},
      {error, "Microphone thread stopped"},
      {error, "Microphone unavailable: The connection to the sound server was lost"},
      {error, "Couldn't open the microphone: The device is no longer available"},
      {error, "Couldn't start the microphone: Access denied by the sound server's policy"},
      {processing, "Still finishing the last dictation\u2026"},
      // A recording that ends or is refused.
      {done, "Cancelled"},
      {error, silent_microphone_message("")},
      {error, silent_microphone_message("Desk microphone")},
      {error, silent_microphone_message("Built-in Audio Analog Stereo Headset Microphone")},
      {error, silent_microphone_message("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW")},
      {done, "Didn't catch that"},
      {done, "Didn't hear anyone speaking"},
      // The finishing.
      {error, "Add an API key in Settings"},
      {error, "Your API key was rejected. Check it in Settings"},
      {error, "Rate limit reached. Try again in a moment"},
      {error, "The speech service returned an error (503): upstream connect error or disconnect/reset "
              "before headers. reset reason: connection termination"},
      {error, "No connection: Failed to connect to api.groq.com port 443 after 10003 ms: Timeout was reached"},
      {error, "Unexpected reply from the speech service"},
      {error, "Download the offline model in Settings first"},
      {error, "No window had the keyboard focus"},
      {error, "The focus moved to another window"},
      {error, "simulating input failed: (the X display's connection was lost)"},
      {error, "No primary selection to paste from"},
      {error, "The background job failed: std::bad_alloc"},
      {done, "Scratched"},
      {done, "1024 words"},
      {done, "Copied: press Ctrl+V to paste"},
      {done, "1024 words before " + lost_sound_cause(platform::sound_server_gone_error)},
      {done, "1024 words before " + lost_sound_cause(platform::device_gone_error)},
      {done, "1024 words before " + lost_sound_cause("")},
      {error, "Pasted. Couldn't save the history: Read-only file system"},
      {error, "Copied: press Ctrl+V to paste. Couldn't save the history: No space left on device"},
      // Meetings.
      {done, "Meeting notes started"},
      {done, "Recording your mic only: No speakers or headphones found"},
      {processing, "Writing meeting notes\u2026"},
      {error, "No speech was recorded"},
      {done, "Meeting notes ready"},
      {error, "Couldn't write meeting notes"},
      {error, "Couldn't save meetings.json: Permission denied"},
      {error, "The meeting isn't being recorded: the sound server stopped"},
      {error, "The meeting isn't being recorded: the microphone went away"},
      {done, "The meeting is being recorded again"},
      // The tray and the updates.
      {error, "Couldn't copy the link"},
      {done, "Link copied. Paste it to a friend"},
      {done, "Quintava 10.100.1000-beta.12 is up to date"},
      {error, "Quintava 10.100.1000 was not installed: stop the meeting notes first"},
      {error, "Quintava 0.11.0 was not installed: its signature is not for version 0.11.0"},
      {error, "No update key is configured"},
  };
  return messages;
}

TEST(BarMessages, EveryMessageFitsTheBarWholeOrInItsShortForm) {
  BarPainter painter;
  for (const auto& message : bar_messages()) {
    PillState state;
    state.phase = message.phase;
    state.message = bar_message_text(message.text);
    state.scale = 1;
    BarState bar;
    bar.set(state);
    // The bar cuts a message wider than it holds at exactly its limit.
    const double limit = message_limit(460, 1);
    const BarLayout layout = painter.layout(bar, 460, 140);
    EXPECT_LT(layout.message_width, limit) << "\"" << state.message << "\" is cut on the bar";
    EXPECT_GT(layout.message_width, 0) << state.message;
  }
}

}  // namespace
}  // namespace quintava::platform::lnx
