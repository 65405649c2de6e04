#pragma once
// The answer a command makes from one stored file, kept with the file's bytes it was made from:
// it is made again only when the bytes differ, so a large list is read and written anew after a
// change and not at every call (a search in the settings window asks for it at each keystroke).
#include <functional>
#include <mutex>
#include <string>

#include "records/file_store.h"

namespace quintava {

class FileReply {
 public:
  // The answer for `file`: `make(file)`, or the kept answer when `file` was read and its bytes
  // equal those the kept answer was made from. Only answers made from a read file are kept.
  std::string get(const FileRead& file, const std::function<std::string(const FileRead&)>& make);

 private:
  std::mutex lock_;
  bool kept_ = false;
  std::string bytes_;
  std::string answer_;
};

}  // namespace quintava
