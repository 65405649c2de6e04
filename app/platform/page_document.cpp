/*
 * Turns a stored page into the form that is served. prepare_page decompresses the document, puts
 * the interface script into HTML and builds the policy from that script's hash and the stored
 * ones, then compresses the result if asked. The hash must cover exactly the text between the
 * script tags, so the same script text goes into both. A failure in either Brotli step yields no
 * page at all.
 */
#include "platform/page_document.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace quintava::platform {
namespace {

// Brotli quality for the documents prepared at start: quick, and loopback needs no smaller result.
constexpr int serve_quality = 5;

// Works byte by byte and keeps the length, so a position found in the lowered copy is valid in the
// original document too.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The end of the first opening tag `name` ("<head"), or npos.
std::size_t after_tag(const std::string& lowered, std::string_view name) {
  // A match counts only when ">" or white space follows the name: looking for "<head", "<header>"
  // is passed over because an "e" follows.
  for (auto at = lowered.find(name); at != std::string::npos; at = lowered.find(name, at + 1)) {
    char next = at + name.size() < lowered.size() ? lowered[at + name.size()] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      auto close = lowered.find('>', at);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
  }
  return std::string::npos;
}

std::optional<std::string> decompress(const EmbeddedPage& page) {
  std::string out(page.size, '\0');
  // Goes in as the room available and comes back as the bytes written. A document larger than its
  // stated size fails; a smaller one is trimmed below.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(page.brotli.size(), page.brotli.data(), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<std::string> compress(std::string_view text) {
  // Room for the worst case, as text that does not compress can grow slightly; the surplus is cut
  // off afterwards.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(serve_quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::string csp_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes. The 32 bytes of a
  // SHA-256 give 4 * (34 / 3) + 1 = 45, of which 44 are text and are kept.
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  auto written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
  encoded.resize(static_cast<std::size_t>(written));
  return "'sha256-" + encoded + "'";
}

std::string page_policy(std::string_view script_sources, std::string_view style_sources) {
  // An empty list is written as 'none', so the directive is still present and does not fall back
  // to default-src.
  auto or_none = [](std::string_view sources) { return sources.empty() ? std::string("'none'") : std::string(sources); };
  return "default-src 'self'; script-src " + or_none(script_sources) + "; style-src " + or_none(style_sources) +
         "; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string with_element_first(std::string_view document, std::string_view element) {
  auto lowered = lower(document);
  auto at = after_tag(lowered, "<head");
  if (at == std::string::npos) at = after_tag(lowered, "<!doctype");
  if (at == std::string::npos) at = 0;
  std::string out;
  out.reserve(document.size() + element.size());
  out.append(document.substr(0, at)).append(element).append(document.substr(at));
  return out;
}

std::optional<ServedPage> prepare_page(const EmbeddedPage& stored, std::string_view script, PageEncoding encoding) {
  auto plain = decompress(stored);
  if (!plain) return std::nullopt;
  ServedPage page;
  page.mime_type = stored.mime_type;
  // Compares only the start, so a type with parameters such as "text/html; charset=utf-8" counts
  // as HTML.
  if (page.mime_type.rfind("text/html", 0) == 0) {
    page.plain = with_element_first(*plain, "<script>" + std::string(script) + "</script>");
    std::string scripts = csp_hash(script);
    // The stored hashes do not include the inserted script, so its own hash comes first and theirs
    // follow after a space.
    if (!stored.script_hashes.empty()) scripts.append(" ").append(stored.script_hashes);
    page.policy = page_policy(scripts, stored.style_hashes);
  } else {
    page.plain = std::move(*plain);
  }
  if (encoding == PageEncoding::plain_only) return page;
  auto packed = compress(page.plain);
  if (!packed) return std::nullopt;
  page.brotli = std::move(*packed);
  return page;
}

}  // namespace quintava::platform
