// Build-time tool: compresses pages with Brotli and writes a C++ source that holds them as a table
// looked up by exact request path.
//
//   embed_pages OUTPUT FUNCTION FILE...
//
// Each FILE becomes the entry "/" + its file name. In an HTML document a <script> element with the
// attribute data-inline="NAME" first gets the text of the file NAME beside the document as its
// content (a data block the page reads, such as the look table ui/pill-look.json). The tool then
// records the SHA-256 of each inline <script> (but data blocks, which never run) and <style>
// element, which the page host lists in the page's content-security policy, and refuses what that
// policy would block: event-handler and style attributes, javascript: addresses, scripts and style
// sheets loaded from files, resources from anywhere but the page's own files, and <object>, <embed>
// and <base> elements.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The CSP source of an element's text as a browser hashes it: its line breaks read as "\n".
std::string csp_hash(const std::string& text) {
  std::string normal;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') normal += text[i];
    else if (i + 1 >= text.size() || text[i + 1] != '\n') normal += '\n';
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(normal.data(), normal.size(), digest, &length, EVP_sha256(), nullptr);
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  encoded.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length))));
  return "'sha256-" + encoded + "'";
}

// The ASCII character that the character reference at `at` (just after its '&') stands for, and
// the reference's length; nothing for any other reference (none of which can spell an address's
// scheme or punctuation).
std::optional<std::pair<char, std::size_t>> reference(const std::string& value, std::size_t at) {
  static const std::pair<std::string_view, char> named[] = {
      {"colon;", ':'}, {"Tab;", '\t'}, {"NewLine;", '\n'}, {"sol;", '/'}, {"bsol;", '\\'}};
  for (const auto& [name, c] : named)
    if (value.compare(at, name.size(), name) == 0) return std::make_pair(c, name.size());
  if (at >= value.size() || value[at] != '#') return std::nullopt;
  std::size_t end = at + 1;
  const bool hex = end < value.size() && (value[end] == 'x' || value[end] == 'X');
  if (hex) ++end;
  const std::size_t digits = end;
  unsigned long code = 0;
  for (; end < value.size() && end - digits < 8; ++end) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[end])));
    const int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
  }
  if (end == digits || code >= 0x80) return std::nullopt;
  if (end < value.size() && value[end] == ';') ++end;
  return std::make_pair(static_cast<char>(code), end - at);
}

// An attribute value as the browser reads it, as far as an address goes: its ASCII character
// references decoded.
std::string decode_references(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto decoded = value[i] == '&' ? reference(value, i + 1) : std::nullopt;
    out += decoded ? decoded->first : value[i];
    if (decoded) i += decoded->second;
  }
  return out;
}

// An address as the browser's URL parser reads it: without surrounding spaces and controls, and
// without the tabs and line breaks it drops anywhere; in lower case.
std::string address_of(const std::string& value) {
  std::string out;
  for (char c : decode_references(value))
    if (c != '\t' && c != '\n' && c != '\r') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto kept = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  out.erase(out.begin(), std::find_if(out.begin(), out.end(), kept));
  out.erase(std::find_if(out.rbegin(), out.rend(), kept).base(), out.end());
  return out;
}

// Whether a loaded address leaves the page's own files: it names a scheme ("data:", "https:") or
// another host ("//host").
bool leaves_the_page(const std::string& address) {
  if (address.size() >= 2 && (address[0] == '/' || address[0] == '\\') && (address[1] == '/' || address[1] == '\\'))
    return true;
  auto colon = address.find(':');
  return colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(address[0])) &&
         std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

// Whether `words` (separated by white space) holds `word`.
bool has_word(const std::string& words, const std::string& word) {
  std::istringstream in(words);
  for (std::string each; in >> each;)
    if (each == word) return true;
  return false;
}

// The addresses of a srcset: the first word of each comma-separated candidate.
std::vector<std::string> srcset_addresses(const std::string& value) {
  std::vector<std::string> out;
  std::istringstream candidates(value);
  for (std::string candidate; std::getline(candidates, candidate, ',');) {
    std::istringstream words(candidate);
    std::string first;
    if (words >> first) out.push_back(first);
  }
  return out;
}

// What the page's policy needs of one document: the hashes of its inline scripts and styles, and
// the constructs it would block.
struct Inline {
  std::string scripts, styles;  // CSP sources, space-separated
  std::vector<std::string> problems;
};

struct Attribute {
  std::string name;  // lower case
  std::string value;
};

// Reads the attributes of a start tag from `at` (just after its name) to its '>'; answers the
// position after the '>'.
std::size_t read_attributes(const std::string& page, std::size_t at, std::vector<Attribute>& out) {
  const std::size_t n = page.size();
  while (at < n) {
    while (at < n && (is_space(page[at]) || page[at] == '/')) ++at;
    if (at >= n || page[at] == '>') break;
    Attribute attribute;
    while (at < n && !is_space(page[at]) && page[at] != '=' && page[at] != '>' && page[at] != '/')
      attribute.name += static_cast<char>(std::tolower(static_cast<unsigned char>(page[at++])));
    while (at < n && is_space(page[at])) ++at;
    if (at < n && page[at] == '=') {
      ++at;
      while (at < n && is_space(page[at])) ++at;
      if (at < n && (page[at] == '"' || page[at] == '\'')) {
        char quote = page[at++];
        auto end = std::min(page.find(quote, at), n);
        attribute.value = page.substr(at, end - at);
        at = end + 1;
      } else {
        while (at < n && !is_space(page[at]) && page[at] != '>') attribute.value += page[at++];
      }
    }
    out.push_back(std::move(attribute));
  }
  return std::min(at + 1, n);
}

// Whether a <script> element is a data block, which the browser never runs: its type is given and
// is no JavaScript type (nor "module").
bool data_block(const std::vector<Attribute>& attributes) {
  for (const auto& a : attributes) {
    if (a.name != "type") continue;
    std::string type = lower(a.value);
    type.erase(0, type.find_first_not_of(" \t\n\r\f"));
    type.erase(type.find_last_not_of(" \t\n\r\f") + 1);
    return !type.empty() && type != "module" && type != "text/javascript" && type != "application/javascript" &&
           type != "application/ecmascript" && type != "text/ecmascript";
  }
  return false;
}

Inline scan(const std::string& page, const std::string& file) {
  Inline found;
  const std::string lowered = lower(page);
  auto problem = [&](std::size_t at, const std::string& what) {
    auto line = std::count(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    found.problems.push_back(file + ":" + std::to_string(line) + ": " + what +
                             " would be blocked by the page's content-security policy");
  };
  auto add = [](std::string& list, const std::string& source) { list += (list.empty() ? "" : " ") + source; };
  std::size_t at = 0;
  while ((at = page.find('<', at)) != std::string::npos) {
    if (lowered.compare(at, 4, "<!--") == 0) {
      auto end = page.find("-->", at + 4);
      at = end == std::string::npos ? page.size() : end + 3;
      continue;
    }
    if (at + 1 >= page.size() || !std::isalpha(static_cast<unsigned char>(page[at + 1]))) {
      ++at;
      continue;
    }
    std::size_t name_end = at + 1;
    while (name_end < page.size() && (std::isalnum(static_cast<unsigned char>(page[name_end])) || page[name_end] == '-'))
      ++name_end;
    const std::string tag = lowered.substr(at + 1, name_end - at - 1);
    std::vector<Attribute> attributes;
    const std::size_t content = read_attributes(page, name_end, attributes);
    bool external = false;
    for (const auto& a : attributes) {
      const auto address = address_of(a.value);
      if (a.name.rfind("on", 0) == 0) problem(at, "the event-handler attribute " + a.name + " (use addEventListener)");
      else if (a.name == "style") problem(at, "the style attribute (use a class, or set element.style from the script)");
      else if (address.rfind("javascript:", 0) == 0) problem(at, "the javascript: address in " + a.name);
      else if (a.name == "src" || a.name == "poster" || a.name == "data" || a.name == "srcset") {
        auto addresses = a.name == "srcset" ? srcset_addresses(a.value) : std::vector<std::string>{a.value};
        if (std::any_of(addresses.begin(), addresses.end(), [](const auto& v) { return leaves_the_page(address_of(v)); }))
          problem(at, "the address in " + a.name + ", which is not one of the page's own files,");
      }
      if (a.name == "src" || a.name == "href" || a.name == "xlink:href") external = true;
      if (tag == "link" && a.name == "rel" && has_word(lower(a.value), "stylesheet"))
        problem(at, "a style sheet loaded from a file (write it inline)");
    }
    if (tag == "object" || tag == "embed" || tag == "base") problem(at, "the <" + tag + "> element");
    if (tag != "script" && tag != "style") {
      at = content;
      continue;
    }
    auto close = lowered.find("</" + tag, content);
    if (close == std::string::npos) close = page.size();
    const std::string text = page.substr(content, close - content);
    if (tag == "script" && external) problem(at, "a script loaded from a file (write it inline)");
    else if (tag == "style") add(found.styles, csp_hash(text));
    else if (!data_block(attributes)) add(found.scripts, csp_hash(text));  // a data block never runs
    if (tag == "style") {
      const std::string style = lower(text);
      if (style.find("@import") != std::string::npos) problem(at, "a style sheet loaded from a file (write it inline)");
      for (auto url = style.find("url("); url != std::string::npos; url = style.find("url(", url + 4)) {
        auto end = std::min(style.find(')', url), style.size());
        auto address = address_of(text.substr(url + 4, end - url - 4));
        address.erase(std::remove(address.begin(), address.end(), '"'), address.end());
        address.erase(std::remove(address.begin(), address.end(), '\''), address.end());
        if (leaves_the_page(address)) problem(at, "the address in a url() of the style, which is not one of the page's own files,");
      }
    }
    at = close;
  }
  return found;
}

// The document with each <script data-inline="NAME"> element filled with the text of the file NAME
// in `folder`; the problems found (a name that is no plain file name, a file that cannot be read,
// an element that already has content, a text that could end its element early).
std::string inline_files(const std::string& page, const std::string& file, const std::filesystem::path& folder,
                         std::vector<std::string>& problems) {
  const std::string lowered = lower(page);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = lowered.find("<script"); at != std::string::npos; at = lowered.find("<script", at + 1)) {
    std::vector<Attribute> attributes;
    const std::size_t content = read_attributes(page, at + 7, attributes);
    const auto named = std::find_if(attributes.begin(), attributes.end(), [](const Attribute& a) { return a.name == "data-inline"; });
    if (named == attributes.end()) continue;
    const auto line = std::count(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    const auto problem = [&](const std::string& what) {
      problems.push_back(file + ":" + std::to_string(line) + ": " + what);
    };
    const std::string& name = named->value;
    auto close = lowered.find("</script", content);
    if (close == std::string::npos) close = page.size();
    std::string text;
    if (name.empty() || name[0] == '.' || name.find_first_of("/\\") != std::string::npos)
      problem("the inlined file \"" + name + "\" is not a file beside the page");
    else if (page.find_first_not_of(" \t\r\n", content) < close)
      problem("the element that inlines " + name + " has content of its own");
    else if (!read_file(folder / name, text))
      problem("cannot read the inlined file " + name);
    else if (text.find('<') != std::string::npos)
      problem("the inlined file " + name + " holds a '<', which could end its element");
    else {
      out.append(page, copied, content - copied);
      out += text;
      copied = close;
    }
  }
  out.append(page, copied, std::string::npos);
  return out;
}

// A C++ string literal of plain ASCII text.
std::string literal(const std::string& text) { return "\"" + text + "\""; }

bool compress(const std::string& input, std::vector<std::uint8_t>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size, out.data()))
    return false;
  out.resize(size);
  return true;
}

std::string mime_type(const std::filesystem::path& path) {
  auto ext = lower(path.extension().string());
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: embed_pages OUTPUT FUNCTION FILE...\n";
    return 2;
  }
  std::ostringstream code;
  code << "// Generated by embed_pages; do not edit.\n#include \"pages/page_table.h\"\n\n"
       << "namespace quintava {\nnamespace {\n";
  std::ostringstream entries;
  for (int i = 3; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    std::string page;
    if (!read_file(path, page)) {
      std::cerr << "embed_pages: cannot read " << path << "\n";
      return 1;
    }
    Inline hashes;
    if (lower(path.extension().string()) == ".html") {
      // The problems are told by the lines of the document as written; the hashes are of what it
      // holds once the files are inlined (which adds no element: an inlined text holds no '<').
      std::vector<std::string> problems = scan(page, path.filename().string()).problems;
      page = inline_files(page, path.filename().string(), path.parent_path(), problems);
      for (const auto& problem : problems) std::cerr << "embed_pages: " << problem << "\n";
      if (!problems.empty()) return 1;
      hashes = scan(page, path.filename().string());
    }
    std::vector<std::uint8_t> packed;
    if (!compress(page, packed)) {
      std::cerr << "embed_pages: cannot compress " << path << "\n";
      return 1;
    }
    code << "constexpr unsigned char page_" << i << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) code << (b % 24 ? "" : "\n  ") << int(packed[b]) << ",";
    code << "\n};\n";
    entries << "  table.emplace(\"/" << path.filename().string() << "\", EmbeddedPage{\"" << mime_type(path)
            << "\", {page_" << i << ", sizeof page_" << i << "}, " << page.size() << ", " << literal(hashes.scripts)
            << ", " << literal(hashes.styles) << "});\n";
  }
  code << "}  // namespace\n\nPageTable " << argv[2] << "() {\n  PageTable table;\n"
       << entries.str() << "  return table;\n}\n\n}  // namespace quintava\n";
  std::ofstream out(argv[1], std::ios::binary);
  out << code.str();
  return out ? 0 : 1;
}
