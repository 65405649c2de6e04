#pragma once
// The pages as the host serves them: the stored document with the page interface script put first
// in its <head>, kept plain and Brotli-compressed, and the content-security policy that lets only
// the document's own inline scripts and styles (by hash) and the interface script run.
#include <optional>
#include <string>
#include <string_view>

#include "platform/page_host.h"

namespace quintava::platform {

struct ServedPage {
  std::string mime_type;
  std::string plain;
  std::string brotli;  // empty for a page prepared plain only
  std::string policy;  // the Content-Security-Policy header; empty for a file that is no HTML document
};

// The CSP source of an inline element's text: "'sha256-" + base64 of its SHA-256 + "'".
std::string csp_hash(std::string_view text);

// The policy of a page whose inline scripts and styles have these CSP sources.
std::string page_policy(std::string_view script_sources, std::string_view style_sources);

// `document` with `element` put right after the opening <head> tag (or after the doctype when there
// is no head, else at the start).
std::string with_element_first(std::string_view document, std::string_view element);

// Whether a prepared page keeps a Brotli-compressed copy: a host that serves its pages to a web
// view of its own in the same program sends them plain, and compressing them would only cost time.
enum class PageEncoding { plain_and_brotli, plain_only };

// Prepares one stored page; nothing when its bytes do not decompress (or compress). HTML documents
// get the interface script `script` as their first element and the policy.
std::optional<ServedPage> prepare_page(const EmbeddedPage& stored, std::string_view script,
                                       PageEncoding encoding = PageEncoding::plain_and_brotli);

}  // namespace quintava::platform
