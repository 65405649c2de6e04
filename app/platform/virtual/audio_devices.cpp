/*
 * Simulates sound hardware with threads: a playing stream has one thread that either moves samples
 * from its device's queue to an input callback, or asks an output callback for samples and records
 * them. Device and streams share a core object, whose mutex guards the queue, errors and counters
 * and whose condition variable wakes threads for new sound, errors, stops and finished callbacks.
 * Callbacks run with that mutex released, so they may call the device. The audio system keeps the
 * device list and the defaults under a mutex of its own.
 */
#include "platform/virtual/audio_devices.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/virtual/wav_file.h"

namespace quintava::platform::virt {

using Clock = std::chrono::steady_clock;

// Owned jointly by the device and its streams, so a stream can outlive the device object. `setup`
// is const and read without the lock; once streams exist, the changing members are reached only
// with it held.
struct DeviceCore {
  explicit DeviceCore(VirtualDeviceSetup s) : setup(std::move(s)) {}

  const VirtualDeviceSetup setup;
  mutable std::mutex lock;
  std::condition_variable changed;
  // One queue for all input streams of the device: a sample taken by one stream is gone for the
  // others.
  std::deque<float> queue;
  std::size_t in_flight = 0;  // buffers handed to callbacks that have not returned yet
  // Entries stay for the life of the core, because each stream remembers its place as an index;
  // removing some would shift those places.
  std::vector<std::string> errors;
  std::size_t error_generation = 0;
  std::deque<float> played;  // the latest `played_window` samples
  std::size_t played_window = 0;
  std::size_t played_count = 0;
  std::size_t live = 0;
  std::size_t built = 0;
  std::optional<StreamConfig> last_config;
};

namespace {

std::int16_t to_i16(float x) {
  // NaN passes through clamp unchanged and has no integer value to round to, so it becomes silence
  // here.
  if (std::isnan(x)) return 0;
  // Scaling by 32767 keeps both ends in range: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives
  // 16383.5, rounded away from zero to 16384.
  return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

// Hands one float buffer to the input callback in the sample type the callback asks for.
void deliver(const InputCallback& callback, const std::vector<float>& buffer) {
  if (auto* f32 = std::get_if<InputF32Callback>(&callback)) {
    (*f32)(buffer);
  } else if (auto* i16 = std::get_if<InputI16Callback>(&callback)) {
    std::vector<std::int16_t> converted(buffer.size());
    std::transform(buffer.begin(), buffer.end(), converted.begin(), to_i16);
    (*i16)(converted);
  } else if (auto* u16 = std::get_if<InputU16Callback>(&callback)) {
    std::vector<std::uint16_t> converted(buffer.size());
    // Unsigned samples have their silence at 32768: 0.0 becomes 32768, -1.0 becomes 1 and 1.0
    // becomes 65535. The sum is made in int, so it cannot overflow before the cast.
    std::transform(buffer.begin(), buffer.end(), converted.begin(),
                   [](float x) { return static_cast<std::uint16_t>(to_i16(x) + 32768); });
    (*u16)(converted);
  }
}

// One stream: a thread started by play() and stopped and joined by the destructor.
class VirtualStream : public AudioStream {
 public:
  VirtualStream(std::shared_ptr<DeviceCore> core, StreamConfig config, InputCallback input, OutputCallback output,
                StreamErrorCallback error)
      : core_(std::move(core)),
        config_(config),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)) {
    std::lock_guard guard(core_->lock);
    ++core_->live;
    ++core_->built;
    core_->last_config = config_;
    // Errors injected before the stream was built are not its own; those injected between building
    // and play() are reported once the thread runs.
    seen_errors_ = core_->errors.size();
  }

  ~VirtualStream() override {
    {
      // Set under the lock so that the thread cannot miss the wake-up between testing `stop_` and
      // going to sleep.
      std::lock_guard guard(core_->lock);
      stop_ = true;
    }
    core_->changed.notify_all();
    // The lock must be free here, since the thread needs it to see `stop_`. A running callback is
    // waited for, so the stream has to be destroyed on a thread other than its own.
    if (thread_.joinable()) thread_.join();
    // Counted as live until the thread has ended: once live_streams() has dropped, no callback of
    // this stream is running.
    std::lock_guard guard(core_->lock);
    --core_->live;
    core_->changed.notify_all();
  }

  std::optional<std::string> play() override {
    if (!core_->setup.play_error.empty()) return core_->setup.play_error;
    // A second play() leaves the running thread alone. The direction follows from which callback
    // is set: without an output callback the stream is an input stream.
    if (!thread_.joinable()) thread_ = std::thread([this] { output_ ? run_output() : run_input(); });
    return std::nullopt;
  }

 private:
  // At least 1, so that a buffer never has zero samples; the input loop would otherwise take
  // nothing from a filled queue and spin.
  std::size_t channels() const { return std::max<std::size_t>(config_.channels, 1); }

  // 480 frames at 48,000 Hz last 10 ms, or 1 ms at speed 10. `speed` must be above zero; the
  // callers see to that.
  Clock::duration buffer_time(double speed) const {
    double seconds = static_cast<double>(core_->setup.buffer_frames) / std::max<double>(config_.sample_rate, 1) / speed;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  // Sleeps until `deadline` unless the stream is stopped first; answers false once stopped.
  bool pace(Clock::time_point deadline) {
    std::unique_lock guard(core_->lock);
    // wait_until answers the predicate's value, true once stopped, hence the negation. Wake-ups
    // meant for others only test it again and go back to sleep.
    return !core_->changed.wait_until(guard, deadline, [this] { return stop_; });
  }

  // Errors injected since the last look, to report before the next buffer.
  std::vector<std::string> take_errors_locked() {
    // Copies the new tail and moves only this stream's mark, so every other stream still gets the
    // same errors. The caller holds the lock.
    std::vector<std::string> out(core_->errors.begin() + static_cast<std::ptrdiff_t>(seen_errors_), core_->errors.end());
    seen_errors_ = core_->errors.size();
    return out;
  }

  void report(const std::vector<std::string>& errors) {
    if (error_)
      for (auto& e : errors) error_(e);
  }

  void run_input() {
    const auto& setup = core_->setup;
    const std::size_t want = std::max<std::size_t>(setup.buffer_frames, 1) * channels();
    auto next = Clock::now();
    for (;;) {
      std::vector<float> buffer;
      std::vector<std::string> errors;
      {
        std::unique_lock guard(core_->lock);
        auto ready = [&] {
          // These are the reasons to wake up. With silence_when_idle the stream is ready at once
          // and only the pacing below slows it down.
          return stop_ || !core_->queue.empty() || setup.silence_when_idle || core_->errors.size() > seen_errors_;
        };
        if (!ready()) {
          core_->changed.wait(guard, ready);
          // Sound queued after an idle spell starts now, in real time, not in a burst that makes
          // up for the time spent waiting.
          next = std::max(next, Clock::now());
        }
        // Stopping comes before queued sound and unreported errors; samples still in the queue
        // stay there for another stream.
        if (stop_) return;
        errors = take_errors_locked();
        // The last buffer may be short: 500 queued mono samples with buffers of 480 are delivered
        // as 480 and then 20. The pacing still waits a whole buffer's time after each.
        std::size_t take = std::min(want, core_->queue.size());
        buffer.assign(core_->queue.begin(), core_->queue.begin() + static_cast<std::ptrdiff_t>(take));
        core_->queue.erase(core_->queue.begin(), core_->queue.begin() + static_cast<std::ptrdiff_t>(take));
        if (buffer.empty() && setup.silence_when_idle) buffer.assign(want, 0.0f);
        // Counted in the same locked section that empties the queue. Otherwise
        // wait_until_drained() could find an empty queue and nothing in flight while this buffer
        // has yet to reach its callback.
        if (!buffer.empty()) ++core_->in_flight;
      }
      report(errors);
      // Woken for an error alone: there is nothing to deliver, so no time passes on the pacing
      // clock either.
      if (buffer.empty()) continue;
      deliver(input_, buffer);
      {
        std::lock_guard guard(core_->lock);
        --core_->in_flight;
      }
      // Wakes wait_until_drained(), which can only succeed after the count has gone down.
      core_->changed.notify_all();
      if (setup.speed > 0) {
        // The deadline moves on from the previous deadline and not from now, so time spent in the
        // callback does not add up: after 4 ms in the callback of a 10 ms buffer, the thread
        // sleeps for 6.
        next += buffer_time(setup.speed);
        if (!pace(next)) return;
      }
    }
  }

  void run_output() {
    const auto& setup = core_->setup;
    const std::size_t size = std::max<std::size_t>(setup.buffer_frames, 1) * channels();
    // No queue limits an output stream, so at speed 0 it would call back without pause; real time
    // is used instead.
    const double speed = setup.speed > 0 ? setup.speed : 1.0;
    auto next = Clock::now();
    for (;;) {
      std::vector<std::string> errors;
      {
        std::lock_guard guard(core_->lock);
        if (stop_) return;
        errors = take_errors_locked();
      }
      report(errors);
      // Filled with zeros for each round, so whatever the callback leaves unwritten is played as
      // silence and not as the previous buffer.
      std::vector<float> buffer(size, 0.0f);
      output_(buffer);
      {
        std::lock_guard guard(core_->lock);
        core_->played_count += buffer.size();
        core_->played.insert(core_->played.end(), buffer.begin(), buffer.end());
        // Drops the oldest samples and keeps the newest `played_window`: with 960 kept and a
        // window of 1000, a new buffer of 960 pushes out 920. `played_count` goes on counting
        // them.
        if (core_->played.size() > core_->played_window)
          core_->played.erase(core_->played.begin(),
                              core_->played.end() - static_cast<std::ptrdiff_t>(core_->played_window));
      }
      next += buffer_time(speed);
      if (!pace(next)) return;
    }
  }

  std::shared_ptr<DeviceCore> core_;
  StreamConfig config_;
  InputCallback input_;
  OutputCallback output_;
  StreamErrorCallback error_;
  bool stop_ = false;  // guarded by core_->lock
  std::size_t seen_errors_ = 0;
  std::thread thread_;
};

}  // namespace

VirtualAudioDevice::VirtualAudioDevice(VirtualDeviceSetup setup) : core_(std::make_shared<DeviceCore>(std::move(setup))) {
  const auto& output = core_->setup.output_config;
  // The window in samples over all channels: 10 seconds at 48,000 Hz stereo are 960,000. A
  // negative length counts as zero, which keeps nothing.
  core_->played_window = static_cast<std::size_t>(std::max(0.0, core_->setup.played_window_seconds) *
                                                  output.sample_rate * std::max<std::uint16_t>(output.channels, 1));
}

VirtualAudioDevice::~VirtualAudioDevice() = default;

std::optional<std::string> VirtualAudioDevice::name() const { return core_->setup.name; }

bool VirtualAudioDevice::supports_input() const { return core_->setup.input; }

AudioResult<StreamConfig> VirtualAudioDevice::default_input_config() const {
  if (!core_->setup.input) return AudioResult<StreamConfig>::fail("the device does not support input");
  if (!core_->setup.input_config_error.empty()) return AudioResult<StreamConfig>::fail(core_->setup.input_config_error);
  return AudioResult<StreamConfig>::ok(core_->setup.input_config);
}

AudioResult<StreamConfig> VirtualAudioDevice::default_output_config() const {
  if (!core_->setup.output_config_error.empty())
    return AudioResult<StreamConfig>::fail(core_->setup.output_config_error);
  return AudioResult<StreamConfig>::ok(core_->setup.output_config);
}

AudioResult<std::unique_ptr<AudioStream>> VirtualAudioDevice::build_input_stream(const StreamConfig& config,
                                                                                 InputCallback data,
                                                                                 StreamErrorCallback error) {
  using R = AudioResult<std::unique_ptr<AudioStream>>;
  if (!core_->setup.build_error.empty()) return R::fail(core_->setup.build_error);
  // The null output callback is what makes play() choose the input loop.
  return R::ok(std::make_unique<VirtualStream>(core_, config, std::move(data), nullptr, std::move(error)));
}

AudioResult<std::unique_ptr<AudioStream>> VirtualAudioDevice::build_output_stream(const StreamConfig& config,
                                                                                  OutputCallback data,
                                                                                  StreamErrorCallback error) {
  using R = AudioResult<std::unique_ptr<AudioStream>>;
  if (!core_->setup.build_error.empty()) return R::fail(core_->setup.build_error);
  // An empty callback would turn the stream into an input stream, since play() tells the two apart
  // by it.
  if (!data) return R::fail("no data callback");
  return R::ok(std::make_unique<VirtualStream>(core_, config, InputCallback{}, std::move(data), std::move(error)));
}

namespace {

std::string queue_full(std::size_t limit, const StreamConfig& config) {
  // Samples become seconds by dividing by rate and channels, and the text drops the fraction:
  // 96,000 at 48,000 Hz mono are 2 seconds, and so are 100,000.
  const double seconds = static_cast<double>(limit) / std::max<std::uint32_t>(config.sample_rate, 1) /
                         std::max<std::uint16_t>(config.channels, 1);
  return "too much sound: at most " + std::to_string(static_cast<long long>(seconds)) +
         " seconds may wait to be played; feed the rest once this has played";
}

}  // namespace

std::optional<std::string> VirtualAudioDevice::feed(const std::vector<float>& interleaved) {
  {
    std::lock_guard guard(core_->lock);
    // Compares with the room left instead of adding the sizes, so the sum cannot overflow; the min
    // keeps the unsigned subtraction from going below zero. With 80,000 of 96,000 queued, 16,000
    // still fit and 16,001 do not.
    if (interleaved.size() > core_->setup.max_queued - std::min(core_->queue.size(), core_->setup.max_queued))
      return queue_full(core_->setup.max_queued, core_->setup.input ? core_->setup.input_config : core_->setup.output_config);
    core_->queue.insert(core_->queue.end(), interleaved.begin(), interleaved.end());
  }
  core_->changed.notify_all();
  return std::nullopt;
}

std::optional<std::string> VirtualAudioDevice::feed_wav(const std::string& path) {
  auto read = read_wav_file(path);
  if (auto* error = std::get_if<std::string>(&read)) return *error;
  const auto& setup = core_->setup;
  const StreamConfig& config = setup.input ? setup.input_config : setup.output_config;
  const auto& audio = std::get<WavAudio>(read);
  // A file that claims a low rate turns into many times its size once converted: the size is known
  // before anything is made.
  if (converted_size(audio, config.channels, config.sample_rate) > setup.max_queued)
    return queue_full(setup.max_queued, config);
  // The check above looks at this file alone; feed() also counts what is already queued, so it can
  // still refuse the sound.
  return feed(convert_audio(audio, config.channels, config.sample_rate));
}

bool VirtualAudioDevice::wait_until_drained(std::chrono::milliseconds timeout) {
  std::unique_lock guard(core_->lock);
  // Answers false if the time runs out first. Without a playing input stream nothing empties the
  // queue, so queued sound then waits out the whole timeout.
  return core_->changed.wait_for(guard, timeout, [&] { return core_->queue.empty() && core_->in_flight == 0; });
}

void VirtualAudioDevice::inject_error(const std::string& text) {
  {
    std::lock_guard guard(core_->lock);
    core_->errors.push_back(text);
  }
  core_->changed.notify_all();
}

std::vector<float> VirtualAudioDevice::played() const {
  std::lock_guard guard(core_->lock);
  // A copy made under the lock, as output threads go on changing the original.
  return {core_->played.begin(), core_->played.end()};
}

std::size_t VirtualAudioDevice::played_count() const {
  std::lock_guard guard(core_->lock);
  return core_->played_count;
}

std::size_t VirtualAudioDevice::live_streams() const {
  std::lock_guard guard(core_->lock);
  return core_->live;
}

std::size_t VirtualAudioDevice::built_streams() const {
  std::lock_guard guard(core_->lock);
  return core_->built;
}

std::optional<StreamConfig> VirtualAudioDevice::last_stream_config() const {
  std::lock_guard guard(core_->lock);
  return core_->last_config;
}

// Null until a default has been set. The defaults are independent of the device list: setting one
// does not add it there.
std::shared_ptr<AudioDevice> VirtualAudioSystem::default_input_device() {
  std::lock_guard guard(lock_);
  return default_input_;
}

std::shared_ptr<AudioDevice> VirtualAudioSystem::default_output_device() {
  std::lock_guard guard(lock_);
  return default_output_;
}

AudioResult<std::vector<std::shared_ptr<AudioDevice>>> VirtualAudioSystem::input_devices() {
  using R = AudioResult<std::vector<std::shared_ptr<AudioDevice>>>;
  std::lock_guard guard(lock_);
  // The injected failure comes before the list is looked at. Otherwise devices are listed in the
  // order they were added, without those that offer no input.
  if (!list_error_.empty()) return R::fail(list_error_);
  std::vector<std::shared_ptr<AudioDevice>> out;
  for (auto& d : devices_)
    if (d->supports_input()) out.push_back(d);
  return R::ok(std::move(out));
}

std::shared_ptr<VirtualAudioDevice> VirtualAudioSystem::add_device(VirtualDeviceSetup setup) {
  auto device = std::make_shared<VirtualAudioDevice>(std::move(setup));
  std::lock_guard guard(lock_);
  devices_.push_back(device);
  // The caller gets the concrete type, through which it can feed sound, inject errors and read
  // what was played.
  return device;
}

void VirtualAudioSystem::set_default_input(std::shared_ptr<VirtualAudioDevice> device) {
  std::lock_guard guard(lock_);
  default_input_ = std::move(device);
}

void VirtualAudioSystem::set_default_output(std::shared_ptr<VirtualAudioDevice> device) {
  std::lock_guard guard(lock_);
  default_output_ = std::move(device);
}

void VirtualAudioSystem::set_list_error(std::string text) {
  std::lock_guard guard(lock_);
  list_error_ = std::move(text);
}

std::shared_ptr<VirtualAudioSystem> make_virtual_audio() {
  auto audio = std::make_shared<VirtualAudioSystem>();
  VirtualDeviceSetup microphone;
  microphone.name = "Microphone";
  microphone.input_config = {1, 48000, SampleType::F32};
  microphone.silence_when_idle = true;
  VirtualDeviceSetup speakers;
  speakers.name = "Speakers";
  // Keeps the speakers out of the input list and makes feed_wav() convert to their stereo output
  // configuration, the sound that loopback streams record.
  speakers.input = false;
  speakers.output_config = {2, 48000, SampleType::F32};
  // Concerns input streams built on the speakers for loopback: they record silence while nothing
  // is fed. Output streams do not look at it.
  speakers.silence_when_idle = true;
  audio->set_default_input(audio->add_device(microphone));
  audio->set_default_output(audio->add_device(speakers));
  return audio;
}

}  // namespace quintava::platform::virt
