/*
 * Answers web view requests for the program's own scheme from a table of pages prepared
 * beforehand. prepare builds the table and serve_on registers the handler with a web context. The
 * table is shared and constant: the scheme object, each registration and each response being read
 * hold a reference to it, so the bytes outlive whichever of them ends first.
 */
#include "platform/linux/page_scheme.h"

#include <webkit2/webkit2.h>

namespace quintava::platform::lnx {
namespace {

constexpr std::string_view authority = "://app";

using Held = std::shared_ptr<const PageScheme::Served>;

void refuse(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The request path of a page address of ours, or nothing for any other address.
std::optional<std::string_view> own_path(std::string_view uri) {
  // The prefix ends with the slash, so an address whose host merely begins with "app" doesn't
  // match.
  const std::string prefix = std::string(page_scheme_name) + std::string(authority) + "/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  auto path = uri.substr(prefix.size() - 1);
  return path.substr(0, path.find_first_of("?#"));
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const Held& served = *static_cast<Held*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto path = own_path(webkit_uri_scheme_request_get_uri(request));
  // An address that isn't ours ends up as end(), the same as an unknown path, so one check refuses
  // both.
  auto page = path ? served->find(*path) : served->end();
  // A request without a method counts as a GET.
  if ((method && std::string_view(method) != "GET") || page == served->end()) return refuse(request);

  const ServedPage& body = page->second;
  // The bytes stay where they are: the stream holds the table until WebKit has read them.
  GBytes* bytes = g_bytes_new_with_free_func(body.plain.data(), body.plain.size(),
                                             [](gpointer held) { delete static_cast<Held*>(held); }, new Held(served));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.plain.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, body.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", body.mime_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!body.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", body.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references taken here; the request and the stream keep their own until the
  // reading is done.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::string page_uri(std::string_view path) {
  return std::string(page_scheme_name) + std::string(authority) + std::string(path);
}

// The first page that can't be prepared ends the whole preparation, so a scheme returned from here
// has every page of the table.
std::variant<PageScheme, std::string> PageScheme::prepare(const PageTable& pages, std::string_view script) {
  auto served = std::make_shared<Served>();
  for (const auto& [path, stored] : pages) {
    auto page = prepare_page(stored, script, PageEncoding::plain_only);
    if (!page) return "the embedded page " + path + " cannot be read";
    served->emplace(path, std::move(*page));
  }
  PageScheme scheme;
  scheme.served_ = std::move(served);
  return scheme;
}

void PageScheme::serve_on(WebKitWebContext* context) const {
  const std::string name(page_scheme_name);
  // The registration gets its own reference to the table, so the PageScheme may go before the
  // context does.
  webkit_web_context_register_uri_scheme(context, name.c_str(), answer, new Held(served_),
                                         [](gpointer held) { delete static_cast<Held*>(held); });
  // Like the loopback address of the virtual desktop, the pages' origin is a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        name.c_str());
}

}  // namespace quintava::platform::lnx
