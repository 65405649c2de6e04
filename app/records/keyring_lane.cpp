#include "records/keyring_lane.h"

namespace quintava {

BlockingPool& keyring_lane() {
  // Never destroyed, so late calls at exit find it alive.
  static auto* lane = new BlockingPool(kKeyringThreads);
  return *lane;
}

}  // namespace quintava
