#pragma once
// Merging the local payload with the service's copy, and telling whether two payloads say the
// same. Items match by keys in Unicode lower case (full mapping, Final_Sigma, no language rules),
// never by position.
#include "sync/payload.h"

namespace quintava {

// Every local item in its order, then each remote item whose lower-cased key (word, snippet
// trigger, style app) is new, in remote order; the local side wins every conflict. `v` is 1.
Payload merge_payloads(const Payload& local, const Payload& remote);

// Whether the two payloads hold the same sets of equality keys: words in lower case; snippet
// trigger in lower case with the text as is; style app in lower case with the tone as is. Order,
// repeats, `v` and style names do not count.
bool payloads_equal(const Payload& first, const Payload& second);

}  // namespace quintava
