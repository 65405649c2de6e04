#include "meetings/clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quintava {

namespace {

constexpr float kMergeLimit = 3.3f;
constexpr std::size_t kMostSpeakers = 6;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The distances of pairs i < j, packed row by row: row i holds j = i + 1 .. n − 1.
class PairDistances {
 public:
  explicit PairDistances(std::size_t n) : n_(n), values_(n * (n - 1) / 2) {}
  float& at(std::size_t i, std::size_t j) {
    if (i > j) std::swap(i, j);
    return values_[i * (2 * n_ - i - 1) / 2 + (j - i - 1)];
  }

 private:
  std::size_t n_;
  std::vector<float> values_;
};

// Exact average-linkage clustering. Each active cluster keeps its nearest later cluster (the first
// found among equals), so the closest pair is found in one pass over the clusters instead of one
// over all pairs; a merge recomputes only the rows whose nearest cluster it changed. Merges happen
// in the same order, with the same single-precision updates, as a scan of every pair would give.
class Clustering {
 public:
  explicit Clustering(const std::vector<FeaturedEntry>& featured)
      : n_(featured.size()), d_(n_), size_(n_, 1), parent_(n_), next_(n_), prev_(n_), nn_(n_, kNone),
        nn_distance_(n_, kInfinity) {
    for (std::size_t i = 0; i < n_; ++i) {
      parent_[i] = i;
      next_[i] = i + 1 < n_ ? i + 1 : kNone;
      prev_[i] = i > 0 ? i - 1 : kNone;
      for (std::size_t j = i + 1; j < n_; ++j) d_.at(i, j) = feature_distance(*featured[i].features, *featured[j].features);
    }
    active_ = n_;
    for (std::size_t i = 0; i < n_; ++i) find_nearest(i);
  }

  // Runs the merges; false when everything merged into one cluster.
  bool run() {
    while (true) {
      std::size_t a = kNone;
      for (std::size_t c = first_; c != kNone; c = next_[c])
        if (nn_[c] != kNone && (a == kNone || nn_distance_[c] < nn_distance_[a])) a = c;
      if (a == kNone) return true;  // no comparable pair is left
      if (nn_distance_[a] > kMergeLimit && active_ <= kMostSpeakers) return true;
      merge(a, nn_[a]);
      if (active_ < 2) return false;
    }
  }

  // The representative of each featured entry's cluster.
  std::vector<std::size_t> clusters() {
    std::vector<std::size_t> out(n_);
    for (std::size_t i = 0; i < n_; ++i) out[i] = root(i);
    return out;
  }

 private:
  std::size_t root(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }

  // The nearest later active cluster of `a`: the smallest distance, the first among equals.
  void find_nearest(std::size_t a) {
    nn_[a] = kNone;
    nn_distance_[a] = kInfinity;
    for (std::size_t c = next_[a]; c != kNone; c = next_[c]) {
      const float distance = d_.at(a, c);
      if (distance < nn_distance_[a]) {
        nn_distance_[a] = distance;
        nn_[a] = c;
      }
    }
  }

  void merge(std::size_t a, std::size_t b) {
    const auto size_a = static_cast<float>(size_[a]);
    const auto size_b = static_cast<float>(size_[b]);
    const auto total = static_cast<float>(size_[a] + size_[b]);
    for (std::size_t c = first_; c != kNone; c = next_[c]) {
      if (c == a || c == b) continue;
      d_.at(a, c) = (size_a * d_.at(a, c) + size_b * d_.at(b, c)) / total;
    }
    size_[a] += size_[b];
    parent_[b] = a;
    unlink(b);
    if (active_ < 2) return;
    find_nearest(a);
    // Rows before `b` may have pointed at `b`; rows before `a` also see a changed distance to `a`.
    for (std::size_t c = first_; c != kNone && c < b; c = next_[c]) {
      if (c == a) continue;
      if (nn_[c] == b) {
        find_nearest(c);
      } else if (c < a) {
        const float to_a = d_.at(c, a);
        if (nn_[c] == a) {
          if (to_a > nn_distance_[c]) find_nearest(c);
          else nn_distance_[c] = to_a;
        } else if (to_a < nn_distance_[c] || (to_a == nn_distance_[c] && a < nn_[c])) {
          nn_distance_[c] = to_a;
          nn_[c] = a;
        }
      }
    }
  }

  void unlink(std::size_t b) {
    if (prev_[b] != kNone) next_[prev_[b]] = next_[b];
    else first_ = next_[b];
    if (next_[b] != kNone) prev_[next_[b]] = prev_[b];
    --active_;
  }

  std::size_t n_;
  PairDistances d_;
  std::vector<std::size_t> size_, parent_, next_, prev_, nn_;
  std::vector<float> nn_distance_;
  std::size_t first_ = 0;
  std::size_t active_ = 0;
};

}  // namespace

std::vector<FeaturedEntry> featured_segments(const FeatureEntries& entries) {
  std::vector<FeaturedEntry> featured;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& f = entries[i];
    if (f && std::ranges::all_of(*f, [](float v) { return std::isfinite(v); })) featured.push_back({i, &*f});
  }
  return featured;
}

float feature_distance(const VoiceFeatures& a, const VoiceFeatures& b) {
  float sum = 0;
  const std::size_t count = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < count; ++k) {
    const float diff = a[k] - b[k];
    sum += diff * diff;
  }
  return std::sqrt(sum / 12.0f);
}

std::vector<std::size_t> renumber_labels(const std::vector<std::size_t>& labels) {
  std::vector<std::size_t> seen;
  std::vector<std::size_t> numbers;
  numbers.reserve(labels.size());
  for (std::size_t label : labels) {
    auto at = std::ranges::find(seen, label);
    if (at == seen.end()) {
      seen.push_back(label);
      at = seen.end() - 1;
    }
    numbers.push_back(static_cast<std::size_t>(at - seen.begin()));
  }
  return numbers;
}

std::vector<std::size_t> fill_and_number(std::size_t count, const std::vector<FeaturedEntry>& featured,
                                         const std::vector<std::size_t>& cluster_of) {
  std::vector<std::size_t> labels(count, kNone);
  for (std::size_t i = 0; i < featured.size(); ++i) labels[featured[i].position] = cluster_of[i];
  const std::size_t first = featured.empty() ? kNone : labels[featured.front().position];
  std::size_t previous = first;
  for (std::size_t& label : labels) {
    if (label == kNone)
      label = previous;
    else
      previous = label;
  }
  return renumber_labels(labels);
}

std::optional<std::vector<std::size_t>> cluster_speakers(const FeatureEntries& entries) {
  const std::vector<FeaturedEntry> featured = featured_segments(entries);
  if (featured.size() < 2) return std::nullopt;
  Clustering clustering(featured);
  if (!clustering.run()) return std::nullopt;
  return fill_and_number(entries.size(), featured, clustering.clusters());
}

}  // namespace quintava
