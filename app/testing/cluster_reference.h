#pragma once
// The speaker clustering done the plain way, for tests and benchmarks to compare the real one with:
// the full distance matrix, a scan of every active pair per merge, the active list as a vector.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "meetings/clustering.h"

namespace quintava::testing {

inline std::optional<std::vector<std::size_t>> cluster_speakers_by_scan(const FeatureEntries& entries) {
  const std::vector<FeaturedEntry> featured = featured_segments(entries);
  const std::size_t n = featured.size();
  if (n < 2) return std::nullopt;
  std::vector<float> d(n * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      d[i * n + j] = d[j * n + i] = feature_distance(*featured[i].features, *featured[j].features);
  std::vector<std::size_t> active(n), size(n, 1), cluster(n);
  for (std::size_t i = 0; i < n; ++i) active[i] = cluster[i] = i;
  while (true) {
    float best = std::numeric_limits<float>::infinity();
    std::size_t bp = 0, bq = 0;
    bool found = false;
    for (std::size_t p = 0; p < active.size(); ++p)
      for (std::size_t q = p + 1; q < active.size(); ++q)
        if (d[active[p] * n + active[q]] < best) {
          best = d[active[p] * n + active[q]];
          bp = p;
          bq = q;
          found = true;
        }
    if (!found) break;
    if (best > 3.3f && active.size() <= 6) break;
    const std::size_t a = active[bp], b = active[bq];
    for (std::size_t c : active) {
      if (c == a || c == b) continue;
      const float merged = (static_cast<float>(size[a]) * d[a * n + c] + static_cast<float>(size[b]) * d[b * n + c]) /
                           static_cast<float>(size[a] + size[b]);
      d[a * n + c] = d[c * n + a] = merged;
    }
    size[a] += size[b];
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bq));
    for (auto& c : cluster)
      if (c == b) c = a;
    if (active.size() < 2) return std::nullopt;
  }
  return fill_and_number(entries.size(), featured, cluster);
}

}  // namespace quintava::testing
