#pragma once
// The pages on the desktop, served to the web views through their own URI scheme
// ("quintava://app/settings.html") instead of a network listener: each HTML page with the page
// interface script first and the same content-security policy as on the virtual desktop, with
// nosniff and no caching. Only GET requests of the table's exact paths are answered.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/page_host.h"
#include "platform/page_document.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quintava::platform::lnx {

inline constexpr std::string_view page_scheme_name = "quintava";

// The address of the page at `path` ("/settings.html").
std::string page_uri(std::string_view path);

class PageScheme {
 public:
  using Served = std::map<std::string, ServedPage, std::less<>>;

  // Prepares every page of the table with `script` as its interface script; an error text when a
  // page cannot be read.
  static std::variant<PageScheme, std::string> prepare(const PageTable& pages, std::string_view script);

  // Serves the pages to the views of `context` (whose scheme counts as secure, like loopback).
  void serve_on(WebKitWebContext* context) const;
  const Served& pages() const { return *served_; }

 private:
  std::shared_ptr<const Served> served_;
};

}  // namespace quintava::platform::lnx
