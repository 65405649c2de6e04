#pragma once
// The embedded pages: the files of ui/, compressed with Brotli at build time and compiled into the
// program, looked up by their exact request path ("/settings.html"). Nothing is read from disk.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace quintava {

struct EmbeddedPage {
  std::string_view mime_type;
  std::span<const std::uint8_t> brotli;  // the page as stored: Brotli-compressed
  std::size_t size = 0;                  // its size when decompressed
};

using PageTable = std::map<std::string, EmbeddedPage, std::less<>>;

// The program's three pages (generated from ui/*.html at build time).
PageTable embedded_pages();

}  // namespace quintava
