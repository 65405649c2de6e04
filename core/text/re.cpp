// Compiled expressions on PCRE2 and the match loop (see re.h).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/re.h"

#include <pcre2.h>

#include "base/unicode.h"

namespace quintava {
namespace {

constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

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

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::size_t groups = 1;

  // Runs one search; returns PCRE2's result code. A JIT stack overflow is retried without JIT so
  // that only the backtracking limit ends a search early.
  int search(std::string_view text, std::size_t start, std::uint32_t options, pcre2_match_data* md) const {
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = pcre2_match(code, subject, text.size(), start, options, md, match_context());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, subject, text.size(), start, options | PCRE2_NO_JIT, md, match_context());
    }
    return rc;
  }

  Captures captures(std::string_view text, int rc, pcre2_match_data* md, const Regex* owner) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::vector<std::size_t> offsets(2 * groups, kUnset);
    std::size_t set = rc > 0 ? static_cast<std::size_t>(rc) : 0;
    for (std::size_t i = 0; i < groups && i < set; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) continue;
      offsets[2 * i] = ov[2 * i];
      offsets[2 * i + 1] = ov[2 * i + 1];
    }
    return Captures(text, std::move(offsets), owner);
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

Regex::Regex(std::string_view pattern, std::string& error) : impl_(new Impl) {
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
    error = reinterpret_cast<const char*>(message);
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

SearchResult Regex::find_at(std::string_view text, std::size_t start) const {
  if (start > text.size()) return {};
  MatchData md(impl_->code);
  int rc = impl_->search(text, start, 0, md.data);
  if (rc == PCRE2_ERROR_NOMATCH) return {};
  if (rc < 0) return {SearchStatus::Error, {}};
  return {SearchStatus::Match, impl_->captures(text, rc, md.data, this)};
}

MatchList Regex::find_all(std::string_view text) const {
  MatchList list;
  MatchData md(impl_->code);
  std::size_t pos = 0;
  std::size_t last_end = kUnset;
  std::uint32_t options = 0;  // the first search checks the UTF-8; later ones skip the check
  while (pos <= text.size()) {
    int rc = impl_->search(text, pos, options, md.data);
    options = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      list.failed = true;
      break;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    std::size_t s = ov[0], e = ov[1];
    if (s == e) {
      pos = next_boundary(text, e);
      if (e == last_end) continue;  // no empty match right where the previous one ended
    } else {
      pos = e;
    }
    last_end = e;
    list.matches.push_back(impl_->captures(text, rc, md.data, this));
  }
  return list;
}

bool Regex::is_match(std::string_view text) const {
  MatchData md(impl_->code);
  return impl_->search(text, 0, 0, md.data) >= 0;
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
  std::string owned(name);
  int n = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(owned.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace quintava
