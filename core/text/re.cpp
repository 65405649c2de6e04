// Compiled expressions on PCRE2 and the match loop (see re.h).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/re.h"

#include <pcre2.h>

#include <algorithm>

#include "base/unicode.h"

namespace quintava {
namespace {

constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One match context per thread: the backtracking limit and a JIT stack of its own.
class ThreadMatchContext {
 public:
  ThreadMatchContext() {
    context_ = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context_, kMatchLimit);
    stack_ = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~ThreadMatchContext() {
    pcre2_match_context_free(context_);
    if (stack_ != nullptr) pcre2_jit_stack_free(stack_);
  }
  pcre2_match_context* get() const { return context_; }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
};

pcre2_match_context* match_context() {
  thread_local ThreadMatchContext context;
  return context.get();
}

struct MatchData {
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

std::size_t next_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size() + 1;
  next_code_point(text, pos);
  return pos;
}

// A text as the engine sees it. Well-formed UTF-8 is searched as it is; ill-formed UTF-8 is
// searched in its lossy decoding (each maximal ill-formed subsequence read as one U+FFFD, as
// `from_utf8_lossy` does), and byte offsets are carried between the two so that every result
// speaks of the caller's text.
class EngineText {
 public:
  explicit EngineText(std::string_view text) : original_(text) {
    if (is_valid_utf8(text)) {
      engine_ = text;
      return;
    }
    decoded_.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t start = pos;
      char32_t cp = next_code_point(text, pos);
      std::string_view bytes = text.substr(start, pos - start);
      if (cp == kReplacementChar && bytes != kReplacementUtf8) {
        runs_.push_back({decoded_.size(), start, bytes.size()});
        decoded_.append(kReplacementUtf8);
      } else {
        decoded_.append(bytes);
      }
    }
    engine_ = decoded_;
  }
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;

  std::string_view view() const { return engine_; }
  std::string_view original() const { return original_; }

  // A caller's offset in the engine's text; an offset inside an ill-formed run moves past it.
  std::size_t to_engine(std::size_t offset) const {
    std::size_t shift_in = 0, shift_out = 0;  // bytes added and removed by the runs before it
    for (const Run& run : runs_) {
      if (offset < run.original) break;
      if (offset == run.original) return run.engine;
      if (offset < run.original + run.length) return run.engine + kReplacementUtf8.size();
      shift_in += kReplacementUtf8.size();
      shift_out += run.length;
    }
    return offset + shift_in - shift_out;
  }

  // An offset of the engine's text (always at a character boundary) in the caller's text.
  std::size_t to_original(std::size_t offset) const {
    auto after = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                  [](std::size_t o, const Run& run) { return o < run.engine; });
    if (after == runs_.begin()) return offset;
    const Run& run = *(after - 1);
    if (offset == run.engine) return run.original;
    return run.original + run.length + (offset - run.engine - kReplacementUtf8.size());
  }

 private:
  struct Run {
    std::size_t engine;    // where its U+FFFD starts in the decoded text
    std::size_t original;  // where the ill-formed bytes start in the caller's text
    std::size_t length;    // how many ill-formed bytes
  };
  std::string_view original_;
  std::string_view engine_;
  std::string decoded_;
  std::vector<Run> runs_;
};

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;  // null when the pattern did not compile
  std::string error;
  std::size_t groups = 1;

  // Runs one search; returns PCRE2's result code. A JIT stack overflow is retried without JIT so
  // that only the backtracking limit ends a search early. The text is well-formed UTF-8.
  int search(std::string_view text, std::size_t start, std::uint32_t options, pcre2_match_data* md) const {
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    options |= PCRE2_NO_UTF_CHECK;
    int rc = pcre2_match(code, subject, text.size(), start, options, md, match_context());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, subject, text.size(), start, options | PCRE2_NO_JIT, md, match_context());
    }
    return rc;
  }

  // The leftmost match at or after `start`. A start position whose attempt ends in an engine error
  // is skipped (and `failed` set); the search goes on from the next character, so one bad spot
  // costs only the match that would have started there.
  int search_skipping_errors(std::string_view text, std::size_t start, pcre2_match_data* md, bool& failed) const {
    while (start <= text.size()) {
      int rc = search(text, start, 0, md);
      if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) return rc;
      // Find the start that failed: try each position on its own until one matches or fails.
      std::size_t at = start;
      for (; at <= text.size(); at = next_boundary(text, at)) {
        rc = search(text, at, PCRE2_ANCHORED, md);
        if (rc >= 0) return rc;
        if (rc != PCRE2_ERROR_NOMATCH) break;
      }
      if (at > text.size()) return PCRE2_ERROR_NOMATCH;
      failed = true;
      start = next_boundary(text, at);
    }
    return PCRE2_ERROR_NOMATCH;
  }

  Captures captures(const EngineText& text, int rc, pcre2_match_data* md, const Regex* owner) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::vector<std::size_t> offsets(2 * groups, kUnset);
    std::size_t set = rc > 0 ? static_cast<std::size_t>(rc) : 0;
    for (std::size_t i = 0; i < groups && i < set; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) continue;
      offsets[2 * i] = text.to_original(ov[2 * i]);
      offsets[2 * i + 1] = text.to_original(ov[2 * i + 1]);
    }
    return Captures(text.original(), std::move(offsets), owner);
  }
};

Captures::Captures(std::string_view subject, std::vector<std::size_t> offsets, const Regex* regex)
    : subject_(subject), offsets_(std::move(offsets)), regex_(regex) {}

bool Captures::matched(std::size_t i) const { return i < size() && offsets_[2 * i] != kUnset; }

std::string_view Captures::get(std::size_t i) const {
  if (!matched(i)) return {};
  return subject_.substr(offsets_[2 * i], offsets_[2 * i + 1] - offsets_[2 * i]);
}

std::optional<std::string_view> Captures::group(std::size_t i) const {
  if (!matched(i)) return std::nullopt;
  return get(i);
}

std::optional<std::string_view> Captures::group(std::string_view name) const {
  if (regex_ == nullptr) return std::nullopt;
  auto index = regex_->group_index(name);
  if (!index) return std::nullopt;
  return group(*index);
}

Regex::Regex(std::string_view pattern) : impl_(new Impl) {
  std::string translated = translate_pattern(pattern);
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int code = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &code, &offset, cc);
  pcre2_compile_context_free(cc);
  if (impl_->code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    impl_->error = reinterpret_cast<const char*>(message);
    return;
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
  std::uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  impl_->groups = count + 1;
}

Regex::~Regex() {
  pcre2_code_free(impl_->code);
  delete impl_;
}

const std::string& Regex::error() const { return impl_->error; }

SearchResult Regex::find_at(std::string_view text, std::size_t start) const {
  if (impl_->code == nullptr) return {SearchStatus::Error, {}};
  if (start > text.size()) return {};
  EngineText engine(text);
  MatchData md(impl_->code);
  int rc = impl_->search(engine.view(), engine.to_engine(start), 0, md.data);
  if (rc == PCRE2_ERROR_NOMATCH) return {};
  if (rc < 0) return {SearchStatus::Error, {}};
  return {SearchStatus::Match, impl_->captures(engine, rc, md.data, this)};
}

MatchList Regex::find_all(std::string_view original) const {
  MatchList list;
  if (impl_->code == nullptr) {
    list.failed = true;
    return list;
  }
  EngineText engine(original);
  std::string_view text = engine.view();
  MatchData md(impl_->code);
  std::size_t pos = 0;
  std::size_t last_end = kUnset;
  while (pos <= text.size()) {
    int rc = impl_->search_skipping_errors(text, pos, md.data, list.failed);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    std::size_t s = ov[0], e = ov[1];
    if (s == e) {
      pos = next_boundary(text, e);
      if (e == last_end) continue;  // no empty match right where the previous one ended
    } else {
      pos = e;
    }
    last_end = e;
    list.matches.push_back(impl_->captures(engine, rc, md.data, this));
  }
  return list;
}

bool Regex::is_match(std::string_view text) const {
  if (impl_->code == nullptr) return false;
  EngineText engine(text);
  MatchData md(impl_->code);
  return impl_->search(engine.view(), 0, 0, md.data) >= 0;
}

std::vector<std::string_view> Regex::split(std::string_view text) const {
  std::vector<std::string_view> pieces;
  std::size_t last = 0;
  for (const auto& m : find_all(text).matches) {
    pieces.push_back(text.substr(last, m.start() - last));
    last = m.end();
  }
  pieces.push_back(text.substr(last));
  return pieces;
}

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  if (impl_->code == nullptr) return std::nullopt;
  std::string owned(name);
  int n = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(owned.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace quintava
