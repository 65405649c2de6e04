// The process-wide cache of compiled expressions (see re.h).
//
// Each thread keeps its own map of the expressions it has used, so a repeated lookup takes no
// shared lock at all; a thread's first lookup of a pattern takes the shared lock for reading, and
// only a compilation takes it exclusively. Expressions are never freed, so the pointers that the
// thread maps hold stay valid for the whole process.
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/re.h"

namespace quintava {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Pattern text (byte for byte) to expression; one map per case-insensitive flag.
using RegexMap = std::unordered_map<std::string, const Regex*, TextHash, std::equal_to<>>;

struct SharedCache {
  std::shared_mutex lock;
  RegexMap maps[2];
  std::vector<CachedPattern> entries;  // every pattern compiled, in order, under the same lock
};

SharedCache& shared_cache() {
  static SharedCache* cache = new SharedCache;  // lives until the process ends
  return *cache;
}

const Regex* find_in(const RegexMap& map, std::string_view pattern) {
  auto it = map.find(pattern);
  return it == map.end() ? nullptr : it->second;
}

const Regex* shared_lookup_or_compile(std::string_view pattern, bool case_insensitive) {
  auto& cache = shared_cache();
  auto& map = cache.maps[case_insensitive ? 1 : 0];
  {
    std::shared_lock read(cache.lock);
    if (const Regex* found = find_in(map, pattern)) return found;
  }
  std::unique_lock write(cache.lock);
  if (const Regex* found = find_in(map, pattern)) return found;
  std::string source = case_insensitive ? "(?i)" + std::string(pattern) : std::string(pattern);
  // A built-in pattern that does not compile is a programming error, but it must not end the
  // program: the expression stays, reports an engine error on every search, and is listed.
  auto* compiled = new Regex(source);
  cache.entries.push_back({std::string(pattern), case_insensitive, compiled->error()});
  map.emplace(std::string(pattern), compiled);
  return compiled;
}

}  // namespace

const Regex& cached_regex(std::string_view pattern, bool case_insensitive) {
  thread_local RegexMap local[2];
  auto& map = local[case_insensitive ? 1 : 0];
  if (const Regex* found = find_in(map, pattern)) return *found;
  const Regex* compiled = shared_lookup_or_compile(pattern, case_insensitive);
  map.emplace(std::string(pattern), compiled);
  return *compiled;
}

std::vector<CachedPattern> cached_patterns() {
  auto& cache = shared_cache();
  std::shared_lock read(cache.lock);
  return cache.entries;
}

}  // namespace quintava
