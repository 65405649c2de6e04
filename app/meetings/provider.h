#pragma once
// What the meeting tasks read of a settings copy's provider: its configuration and whether the
// offline model is the speech engine. Both read the API key from the credential store, whose round
// trip (or a locked keyring's prompt) is blocking work: it runs on the keyring's lane, never on a
// task worker.
#include "common/runtime.h"
#include "records/settings.h"
#include "speech/api.h"

namespace quintava {

// `provider_config` of the settings.
Task<ProviderConfig> read_provider_config(Settings settings);

// `use_local_engine` of the settings.
Task<bool> read_use_local_engine(Settings settings);

}  // namespace quintava
