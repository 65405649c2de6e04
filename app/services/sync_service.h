#pragma once
// The exchange with the maker's sync endpoint ("/api/sync"): fetch the encrypted copy of a sync id,
// store one, erase one. Each call blocks until the request ends, so tasks run it on the blocking
// pool. No request carries credentials; none waits forever: limits on the connection, on the wait
// for the answer, on a stalled answer and on the whole exchange end a hung or dribbling one, and
// reply bodies are capped.
#include <chrono>
#include <cstddef>
#include <string>

#include "common/build_settings.h"
#include "common/http_client.h"

namespace quintava {

struct SyncEndpoint {
  std::string base = build::maker_host;  // the maker's web service; "/api/sync" is appended
  // The whole exchange is 300 s: a service that keeps sending a byte now and then cannot hold a
  // run (and with it `busy`) for longer than the periodic thread's interval.
  ExchangeLimits times{.whole = std::chrono::milliseconds{300'000}};
  std::size_t max_body = 4 << 20;
};

// What a fetch found.
struct SyncCopy {
  enum class Kind {
    copy,        // status 200 with a JSON body; `data` holds its text member "data" (else empty)
    none,        // status 404: the service holds no copy
    unreachable, // no answer, or a status other than 200 and 404
    unexpected,  // status 200, but the body could not be read whole or is not JSON
  };
  Kind kind = Kind::unreachable;
  std::string data;
};

SyncCopy fetch_sync_copy(const SyncEndpoint& endpoint, const std::string& id);

// Whether a copy stored with `blob` could be fetched again: the store's body, which holds more
// than a fetch's reply carrying the same blob, is within the cap on reply bodies.
bool fits_sync_reply(const SyncEndpoint& endpoint, const std::string& id, const std::string& blob);

// Whether the service took the blob: a status from 200 to 299.
bool store_sync_copy(const SyncEndpoint& endpoint, const std::string& id, const std::string& blob);

// Asks the service to delete its copy; the answer, whatever it is, is not looked at.
void erase_sync_copy(const SyncEndpoint& endpoint, const std::string& id);

// The compact body of a store: {"data":blob,"id":id}.
std::string store_body(const std::string& id, const std::string& blob);

}  // namespace quintava
