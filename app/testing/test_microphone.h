#pragma once
// The microphone of the tests and benchmarks that record on the virtual sound system: 16 kHz mono
// float samples, as the program records, delivered as fast as its streams take them.
#include <memory>
#include <string>

#include "platform/virtual/audio_devices.h"

namespace quintava::testing {

// Adds a microphone named `name` to `audio` and makes it the default input; answers it.
inline std::shared_ptr<platform::virt::VirtualAudioDevice> add_test_microphone(platform::virt::VirtualAudioSystem& audio,
                                                                                std::string name) {
  platform::virt::VirtualDeviceSetup microphone;
  microphone.name = std::move(name);
  microphone.input_config = {1, 16000, platform::SampleType::F32};
  microphone.speed = 0;
  auto device = audio.add_device(microphone);
  audio.set_default_input(device);
  return device;
}

}  // namespace quintava::testing
