/*
 * Stores the held meetings first, then flushes unsaved history; both outcomes go only to stderr,
 * since nothing is returned to the caller.
 */
#include "shell/ending.h"

#include <chrono>
#include <cstdio>

#include "meetings/ending.h"
#include "records/history.h"

namespace quintava {

namespace {

constexpr auto kEndPatience = std::chrono::seconds(5);

}  // namespace

void save_before_end(const AppState& state) {
  if (store_meetings_at_end(state.settings->copy(), kEndPatience) > 0)
    std::fprintf(stderr, "Quintava stored the meetings it held before ending.\n");
  // A returned error means the flush failed; it is reported, not retried here.
  if (auto error = flush_unsaved_history())
    std::fprintf(stderr, "Quintava ends with dictations it could not store: %s\n", error->c_str());
}

}  // namespace quintava
