#pragma once
// Recording and playback streams on the sound server, on the program's one connection to it, whose
// thread runs their callbacks; a stream's end sends the server its last request and waits for
// nothing. Its buffers are short (20 ms recorded, 40 ms played ahead)
// so the sound reaches the program, and the speakers, with little delay; only a playback stream's
// first answer (while paused) is 250 ms, so a short sound such as a cue is at the server whole. A
// stream stays on the device it was opened on: when that device goes away the stream ends with
// `device_gone_error`, and when the sound server goes away with `sound_server_gone_error`.
#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/linux/pulse_connection.h"

namespace quintava::platform::lnx {

// Records from the source of this server name (a sink's monitor records what the sink plays), with
// the config's channels and rate, in the sample type of the callback. Starts paused: play() starts it.
AudioResult<std::unique_ptr<AudioStream>> open_record_stream(std::shared_ptr<PulseConnection> connection,
                                                             const std::string& source, const StreamConfig& config,
                                                             InputCallback data, StreamErrorCallback error);

// Plays 32-bit float samples with the config's channels and rate on the sink of this server name.
// Starts paused: play() starts it.
AudioResult<std::unique_ptr<AudioStream>> open_playback_stream(std::shared_ptr<PulseConnection> connection,
                                                               const std::string& sink, const StreamConfig& config,
                                                               OutputCallback data, StreamErrorCallback error);

}  // namespace quintava::platform::lnx
