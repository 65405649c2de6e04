/*
 * Moves the settings into a closure and awaits its run on the keyring lane, so the closure owns
 * everything it reads while the caller is suspended.
 */
#include "meetings/provider.h"

#include "records/keyring_lane.h"

namespace quintava {

Task<ProviderConfig> read_provider_config(Settings settings) {
  auto read = [settings = std::move(settings)] { return provider_config(settings); };
  co_return co_await run_on_keyring_lane(std::move(read));
}

Task<bool> read_use_local_engine(Settings settings) {
  auto read = [settings = std::move(settings)] { return use_local_engine(settings); };
  co_return co_await run_on_keyring_lane(std::move(read));
}

}  // namespace quintava
