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
constexpr std::uint32_t kUnicodeOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
// For ASCII subjects and a pattern written in ASCII: byte-wise matching. Every byte of such a
// subject is one character, so this finds what the UTF mode finds, without decoding.
constexpr std::uint32_t kByteOptions = PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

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

// One match data block per thread, grown to the largest group count seen, so that a search
// allocates nothing. A search never runs inside another on the same thread (gates must not
// search), so one block is enough.
pcre2_match_data* match_data(std::size_t groups) {
  struct Holder {
    pcre2_match_data* data = nullptr;
    std::size_t pairs = 0;
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  if (holder.pairs < groups) {
    pcre2_match_data_free(holder.data);
    holder.pairs = std::max<std::size_t>(groups, 16);
    holder.data = pcre2_match_data_create(static_cast<std::uint32_t>(holder.pairs), nullptr);
  }
  return holder.data;
}

std::size_t next_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size() + 1;
  next_code_point(text, pos);
  return pos;
}

pcre2_code* compile(std::string_view pattern, std::uint32_t options, std::string* error) {
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code, &offset, cc);
  pcre2_compile_context_free(cc);
  if (compiled == nullptr) {
    if (error != nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(code, message, sizeof message);
      *error = reinterpret_cast<const char*>(message);
    }
    return nullptr;
  }
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
  return compiled;
}

// What a gated search hands to the engine's callout.
struct GateCall {
  const SearchGate* gate;
  const SearchText* text;
};

}  // namespace

SearchText::SearchText(std::string_view text) : original_(text), engine_(text) {
  std::size_t ascii = ascii_prefix_length(text);
  ascii_ = ascii == text.size();
  if (ascii_ || is_valid_utf8(text.substr(ascii))) return;
  // Ill-formed: search the lossy decoding and remember where each U+FFFD came from.
  decoded_.reserve(text.size() + 8);
  decoded_.append(text.substr(0, ascii));
  for (std::size_t pos = ascii; pos < text.size();) {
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

// A caller's offset in the engine's text; an offset inside an ill-formed run moves past it.
std::size_t SearchText::to_engine(std::size_t offset) const {
  std::size_t added = 0, removed = 0;  // bytes added and removed by the runs before it
  for (const Run& run : runs_) {
    if (offset < run.original) break;
    if (offset == run.original) return run.engine;
    if (offset < run.original + run.length) return run.engine + kReplacementUtf8.size();
    added += kReplacementUtf8.size();
    removed += run.length;
  }
  return offset + added - removed;
}

// An offset of the engine's text (always at a character boundary) in the caller's text.
std::size_t SearchText::to_original(std::size_t offset) const {
  if (runs_.empty()) return offset;
  auto after = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                [](std::size_t o, const Run& run) { return o < run.engine; });
  if (after == runs_.begin()) return offset;
  const Run& run = *(after - 1);
  if (offset == run.engine) return run.original;
  return run.original + run.length + (offset - run.engine - kReplacementUtf8.size());
}

struct Regex::Impl {
  pcre2_code* unicode = nullptr;  // null when the pattern did not compile
  pcre2_code* ascii = nullptr;    // for all-ASCII subjects; may be the same code as `unicode`
  std::string error;
  std::size_t groups = 1;

  ~Impl() {
    if (ascii != unicode) pcre2_code_free(ascii);
    pcre2_code_free(unicode);
  }

  const pcre2_code* code_for(const SearchText& text) const { return text.ascii_ ? ascii : unicode; }

  // Runs one search; returns PCRE2's result code. A JIT stack overflow is retried without JIT so
  // that only the backtracking limit ends a search early. The text is well-formed UTF-8.
  static int search(const pcre2_code* code, std::string_view text, std::size_t start, std::uint32_t options,
                    pcre2_match_data* md, pcre2_match_context* context) {
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    options |= PCRE2_NO_UTF_CHECK;
    int rc = pcre2_match(code, subject, text.size(), start, options, md, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, subject, text.size(), start, options | PCRE2_NO_JIT, md, context);
    }
    return rc;
  }

  // The leftmost match at or after `start`. A start position whose attempt ends in an engine error
  // is skipped (and `failed` set); the search goes on from the next character, so one bad spot
  // costs only the match that would have started there.
  static int search_skipping_errors(const pcre2_code* code, std::string_view text, std::size_t start,
                                    pcre2_match_data* md, bool& failed) {
    pcre2_match_context* context = match_context();
    while (start <= text.size()) {
      int rc = search(code, text, start, 0, md, context);
      if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) return rc;
      // Find the start that failed: try each position on its own until one matches or fails.
      std::size_t at = start;
      for (; at <= text.size(); at = next_boundary(text, at)) {
        rc = search(code, text, at, PCRE2_ANCHORED, md, context);
        if (rc >= 0) return rc;
        if (rc != PCRE2_ERROR_NOMATCH) break;
      }
      if (at > text.size()) return PCRE2_ERROR_NOMATCH;
      failed = true;
      start = next_boundary(text, at);
    }
    return PCRE2_ERROR_NOMATCH;
  }

  Captures captures(const SearchText& text, int rc, pcre2_match_data* md, const Regex* owner) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::vector<std::size_t> offsets(2 * groups, kUnset);
    std::size_t set = rc > 0 ? static_cast<std::size_t>(rc) : 0;
    for (std::size_t i = 0; i < groups && i < set; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) continue;
      offsets[2 * i] = text.to_original(ov[2 * i]);
      offsets[2 * i + 1] = text.to_original(ov[2 * i + 1]);
    }
    return Captures(text.text(), std::move(offsets), owner);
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

Regex::Regex(std::string_view pattern, RegexForms forms) : impl_(new Impl) {
  std::string translated = translate_pattern(pattern, WordForm::unicode);
  impl_->unicode = compile(translated, kUnicodeOptions, &impl_->error);
  if (impl_->unicode == nullptr) return;
  std::uint32_t count = 0;
  pcre2_pattern_info(impl_->unicode, PCRE2_INFO_CAPTURECOUNT, &count);
  impl_->groups = count + 1;

  impl_->ascii = impl_->unicode;
  if (forms == RegexForms::unicode_only) return;
  std::string ascii = translate_pattern(pattern, WordForm::ascii);
  pcre2_code* faster = is_ascii(ascii) ? compile(ascii, kByteOptions, nullptr) : nullptr;
  if (faster == nullptr && ascii != translated) faster = compile(ascii, kUnicodeOptions, nullptr);
  if (faster != nullptr) impl_->ascii = faster;
}

Regex::~Regex() { delete impl_; }

const std::string& Regex::error() const { return impl_->error; }

SearchResult Regex::find_at(std::string_view text, std::size_t start) const {
  SearchText subject(text);
  return find_at(subject, start);
}

SearchResult Regex::find_at(const SearchText& text, std::size_t start, const SearchGate& gate) const {
  if (impl_->unicode == nullptr) return {SearchStatus::Error, {}};
  if (start > text.text().size()) return {};
  pcre2_match_data* md = match_data(impl_->groups);
  pcre2_match_context* context = match_context();
  GateCall call{&gate, &text};
  if (gate) {
    pcre2_set_callout(
        context,
        [](pcre2_callout_block* block, void* data) -> int {
          auto* c = static_cast<GateCall*>(data);
          return (*c->gate)(c->text->to_original(block->current_position)) ? 0 : 1;
        },
        &call);
  }
  int rc = Impl::search(impl_->code_for(text), text.engine_, text.to_engine(start), 0, md, context);
  if (gate) pcre2_set_callout(context, nullptr, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return {};
  if (rc < 0) return {SearchStatus::Error, {}};
  return {SearchStatus::Match, impl_->captures(text, rc, md, this)};
}

MatchList Regex::find_all(std::string_view text) const {
  SearchText subject(text);
  return find_all(subject);
}

MatchList Regex::find_all(const SearchText& subject, OnSearchError on_error) const {
  MatchList list;
  if (impl_->unicode == nullptr) {
    list.failed = true;
    return list;
  }
  const pcre2_code* code = impl_->code_for(subject);
  std::string_view text = subject.engine_;
  pcre2_match_data* md = match_data(impl_->groups);
  std::size_t pos = 0;
  std::size_t last_end = kUnset;
  while (pos <= text.size()) {
    int rc = on_error == OnSearchError::skip_start ? Impl::search_skipping_errors(code, text, pos, md, list.failed)
                                                   : Impl::search(code, text, pos, 0, md, match_context());
    if (rc < 0) {
      if (rc != PCRE2_ERROR_NOMATCH) list.failed = true;
      break;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::size_t s = ov[0], e = ov[1];
    if (s == e) {
      pos = next_boundary(text, e);
      if (e == last_end) continue;  // no empty match right where the previous one ended
    } else {
      pos = e;
    }
    last_end = e;
    list.matches.push_back(impl_->captures(subject, rc, md, this));
  }
  return list;
}

bool Regex::is_match(std::string_view text) const {
  if (impl_->unicode == nullptr) return false;
  SearchText subject(text);
  return Impl::search(impl_->code_for(subject), subject.engine_, 0, 0, match_data(impl_->groups),
                      match_context()) >= 0;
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
  if (impl_->unicode == nullptr) return std::nullopt;
  std::string owned(name);
  int n = pcre2_substring_number_from_name(impl_->unicode, reinterpret_cast<PCRE2_SPTR>(owned.c_str()));
  if (n < 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace quintava
