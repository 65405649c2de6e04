#include "platform/linux/pulse_streams.h"

#include <pulse/error.h>
#include <pulse/stream.h>

#include <cstring>

#include "platform/linux/pulse_connection.h"

namespace quintava::platform::lnx {

namespace {

using namespace std::chrono_literals;

constexpr auto record_latency = 20ms;
constexpr auto playback_latency = 40ms;
// The first request of a playback stream, answered while it is still paused, is answered with at
// least this much sound: a cue (120 ms) is then at the server whole before it starts, so a playback
// thread held up on a busy machine cannot leave a hole in it (a late write after the server has
// played silence loses sound). The rest keeps to the short latency.
constexpr auto playback_first_write = 250ms;

// The server's sample format for a recording delivered to this callback; 16-bit unsigned samples
// are made from signed ones, which the server has.
pa_sample_format_t record_format(const InputCallback& data) {
  return std::holds_alternative<InputF32Callback>(data) ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
}

std::string config_text(const StreamConfig& config) {
  return std::to_string(config.channels) + " channels at " + std::to_string(config.sample_rate) + " Hz";
}

std::uint32_t bytes_for(std::chrono::milliseconds time, const pa_sample_spec& spec) {
  return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(time.count()) * 1000, &spec));
}

class PulseStream : public AudioStream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> connection, pa_sample_spec spec, InputCallback input,
              OutputCallback output, StreamErrorCallback error)
      : connection_(std::move(connection)),
        spec_(spec),
        frame_bytes_(pa_frame_size(&spec)),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)) {}

  // Callbacks run on the connection's thread with its lock held: once they are cleared under the
  // lock, none of this stream's runs again. The connection itself stays for the program's other
  // streams (it ends here only when the server has gone and this was the last to hold it).
  ~PulseStream() override {
    PulseConnection::Lock lock(*connection_);
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  // Makes the stream and connects it to the device, paused; an error text when that fails.
  std::optional<std::string> connect(const std::string& device) {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->context();
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context, output_ ? "Playback" : "Recording", &spec_, &map);
    if (!stream_) return pulse_error("the sound server refuses the stream", context);
    pa_stream_set_state_callback(stream_, &PulseStream::state_changed, this);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    int connected;
    if (output_) {
      attributes.tlength = bytes_for(playback_latency, spec_);
      attributes.fragsize = static_cast<std::uint32_t>(-1);
      pa_stream_set_write_callback(stream_, &PulseStream::writable, this);
      connected = pa_stream_connect_playback(stream_, device.c_str(), &attributes, flags, nullptr, nullptr);
    } else {
      attributes.tlength = static_cast<std::uint32_t>(-1);
      attributes.fragsize = bytes_for(record_latency, spec_);
      pa_stream_set_read_callback(stream_, &PulseStream::readable, this);
      connected = pa_stream_connect_record(stream_, device.c_str(), &attributes, flags);
    }
    if (connected < 0) return pulse_error("the sound server refuses the stream", context);
    pa_stream* stream = stream_;
    auto settled = [stream] {
      const auto state = pa_stream_get_state(stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!connection_->wait(settled, deadline_in(server_patience)))
      return std::string("the sound server did not answer in time");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return why_failed();
    running_ = true;
    return std::nullopt;
  }

  std::optional<std::string> play() override {
    PulseConnection::Lock lock(*connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return why_failed();
    int success = 0;
    auto done = [](pa_stream*, int ok, void* result) { *static_cast<int*>(result) = ok; };
    if (!connection_->complete(pa_stream_cork(stream_, 0, done, &success), deadline_in(server_patience)) || !success)
      return connection_->usable() ? std::string("the sound server did not start the stream") : why_failed();
    return std::nullopt;
  }

 private:
  // Why the stream failed, in the interface's words where it has them.
  std::string why_failed() const {
    pa_context* context = connection_->context();
    if (!connection_->usable()) return sound_server_gone_error;
    const int code = pa_context_errno(context);
    if (code == PA_ERR_KILLED || code == PA_ERR_NOENTITY) return device_gone_error;
    return pa_strerror(code);
  }

  static void state_changed(pa_stream* stream, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    me->connection_->signal();
    if (pa_stream_get_state(stream) != PA_STREAM_FAILED || !me->running_) return;
    me->running_ = false;  // reported once; a failed stream delivers nothing more
    if (me->error_) me->error_(me->why_failed());
  }

  static void readable(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      me->take(data, bytes);  // no data: a hole in the recording, kept as silence
      pa_stream_drop(stream);
    }
    me->hand_over();
  }

  static void writable(pa_stream* stream, std::size_t bytes, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (!me->written_) bytes = std::max<std::size_t>(bytes, bytes_for(playback_first_write, me->spec_));
    const std::size_t frames = bytes / me->frame_bytes_;
    if (frames == 0) return;
    me->written_ = true;
    me->played_.assign(frames * me->spec_.channels, 0.0f);
    me->output_(me->played_);
    // In pieces of 16 KiB at most: single writes larger than a block of the server's shared memory
    // (64 KiB) now and then left the server stalled, its sinks' monitors silent.
    const auto* bytes_out = reinterpret_cast<const std::uint8_t*>(me->played_.data());
    const std::size_t total = frames * me->frame_bytes_, piece = 16384 - 16384 % me->frame_bytes_;
    for (std::size_t at = 0; at < total; at += piece)
      pa_stream_write(stream, bytes_out + at, std::min(piece, total - at), nullptr, 0, PA_SEEK_RELATIVE);
  }

  // Adds recorded bytes (zeros for a hole).
  void take(const void* data, std::size_t bytes) {
    const std::size_t before = pending_.size();
    pending_.resize(before + bytes);
    if (data)
      std::memcpy(pending_.data() + before, data, bytes);
    else
      std::memset(pending_.data() + before, 0, bytes);
  }

  // Hands every whole frame recorded so far to the callback, in one buffer.
  void hand_over() {
    const std::size_t whole = pending_.size() - pending_.size() % frame_bytes_;
    if (whole == 0) return;
    deliver(pending_.data(), whole);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  void deliver(const std::uint8_t* bytes, std::size_t size) {
    if (auto* f32 = std::get_if<InputF32Callback>(&input_)) {
      floats_.resize(size / sizeof(float));
      std::memcpy(floats_.data(), bytes, size);
      (*f32)(floats_);
      return;
    }
    shorts_.resize(size / sizeof(std::int16_t));
    std::memcpy(shorts_.data(), bytes, size);
    if (auto* i16 = std::get_if<InputI16Callback>(&input_)) {
      (*i16)(shorts_);
    } else if (auto* u16 = std::get_if<InputU16Callback>(&input_)) {
      unsigned_.resize(shorts_.size());
      for (std::size_t i = 0; i < shorts_.size(); ++i)
        unsigned_[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(shorts_[i]) + 32768);
      (*u16)(unsigned_);
    }
  }

  std::shared_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  const pa_sample_spec spec_;
  const std::size_t frame_bytes_;
  InputCallback input_;
  OutputCallback output_;
  StreamErrorCallback error_;
  bool running_ = false;  // connected and not failed; under the connection's lock
  bool written_ = false;  // a playback stream has answered its first request
  // Buffers of the loop's thread, kept from one callback to the next.
  std::vector<std::uint8_t> pending_;
  std::vector<float> floats_;
  std::vector<std::int16_t> shorts_;
  std::vector<std::uint16_t> unsigned_;
  std::vector<float> played_;
};

AudioResult<std::unique_ptr<AudioStream>> open_stream(std::shared_ptr<PulseConnection> connection,
                                                      const std::string& device, const StreamConfig& config,
                                                      pa_sample_format_t format, InputCallback input,
                                                      OutputCallback output, StreamErrorCallback error) {
  using R = AudioResult<std::unique_ptr<AudioStream>>;
  pa_sample_spec spec{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
    return R::fail("the sound server has no streams of " + config_text(config));
  auto stream = std::make_unique<PulseStream>(std::move(connection), spec, std::move(input), std::move(output),
                                              std::move(error));
  if (auto why = stream->connect(device)) return R::fail(*why);
  return R::ok(std::move(stream));
}

}  // namespace

AudioResult<std::unique_ptr<AudioStream>> open_record_stream(std::shared_ptr<PulseConnection> connection,
                                                             const std::string& source, const StreamConfig& config,
                                                             InputCallback data, StreamErrorCallback error) {
  const auto format = record_format(data);
  return open_stream(std::move(connection), source, config, format, std::move(data), nullptr, std::move(error));
}

AudioResult<std::unique_ptr<AudioStream>> open_playback_stream(std::shared_ptr<PulseConnection> connection,
                                                               const std::string& sink, const StreamConfig& config,
                                                               OutputCallback data, StreamErrorCallback error) {
  using R = AudioResult<std::unique_ptr<AudioStream>>;
  if (!data) return R::fail("no data callback");
  return open_stream(std::move(connection), sink, config, PA_SAMPLE_FLOAT32NE, InputCallback{}, std::move(data),
                     std::move(error));
}

}  // namespace quintava::platform::lnx
