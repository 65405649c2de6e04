#pragma once
// Recording and playback streams on the sound server. Each stream has a connection, and so a thread,
// of its own, on which its callbacks run; its buffers are short (20 ms recorded, 40 ms played ahead)
// so the sound reaches the program, and the speakers, with little delay; only a playback stream's
// first answer (while paused) is 250 ms, so a short sound such as a cue is at the server whole. A
// stream stays on the device it was opened on: when that device goes away the stream ends with
// `device_gone_error`, and when the sound server goes away with `sound_server_gone_error`.
#include <string>

#include "platform/audio.h"

namespace quintava::platform::lnx {

// Records from the source of this server name (a sink's monitor records what the sink plays), with
// the config's channels and rate, in the sample type of the callback. Starts paused: play() starts it.
AudioResult<std::unique_ptr<AudioStream>> open_record_stream(const std::string& source, const StreamConfig& config,
                                                             InputCallback data, StreamErrorCallback error);

// Plays 32-bit float samples with the config's channels and rate on the sink of this server name.
// Starts paused: play() starts it.
AudioResult<std::unique_ptr<AudioStream>> open_playback_stream(const std::string& sink, const StreamConfig& config,
                                                               OutputCallback data, StreamErrorCallback error);

}  // namespace quintava::platform::lnx
