#pragma once
// The embedded pages: the files of ui/, compressed with Brotli at build time and compiled into the
// program, looked up by their exact request path ("/settings.html"). Nothing is read from disk.
#include "platform/page_host.h"

namespace quintava {

using platform::EmbeddedPage;
using platform::PageTable;

// The program's three pages (generated from ui/*.html at build time).
PageTable embedded_pages();

}  // namespace quintava
