#pragma once
// The large answers a page keeps, one decision for both page hosts: of each command the page keeps
// its last answer of kept_answer_size bytes or more, with a tag the host gives it, and names that tag
// with each call of the command. An answer equal to the one the page names then goes as a reference
// to it, so that an unchanged history or meeting list does not cross to the page at every search
// keystroke. One of these per page (per load of a page); used on its host's event loop.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quintava::platform {

inline constexpr std::size_t kept_answer_size = 64 * 1024;

class KeptAnswers {
 public:
  struct Answer {
    enum class Kind {
      whole,  // a small answer: sent as it is, not kept
      keep,   // sent whole, and the page keeps it under `tag`
      same,   // equal to the answer the page keeps under `tag`: sent as a reference to it
    };
    Kind kind = Kind::whole;
    std::uint64_t tag = 0;
  };

  // How to send the success answer `json_text` of `command` to the page, which keeps the answer
  // tagged `page_tag` of it (0: none).
  Answer decide(std::string_view command, std::uint64_t page_tag, const std::string& json_text);

 private:
  struct Kept {
    std::uint64_t tag = 0;
    std::string text;
  };
  std::map<std::string, Kept, std::less<>> kept_;  // by command: the last large answer sent
  std::uint64_t last_tag_ = 0;
};

}  // namespace quintava::platform
