/*
 * Reuses the kept answer while the file's bytes, compared in full, stay the same.
 */
#include "records/file_reply.h"

namespace quintava {

std::string FileReply::get(const FileRead& file, const std::function<std::string(const FileRead&)>& make) {
  const bool read = file.status == FileRead::Status::Read;
  {
    std::lock_guard guard(lock_);
    if (read && kept_ && bytes_ == file.bytes) return answer_;
  }
  // Made outside the lock, so a slow `make` holds up no other caller.
  std::string answer = make(file);
  if (read) {
    std::lock_guard guard(lock_);
    kept_ = true;
    bytes_ = file.bytes;
    answer_ = answer;
  }
  return answer;
}

}  // namespace quintava
