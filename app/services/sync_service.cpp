/*
 * Talks to the sync endpoint over HTTP and reduces each exchange to a small result: a kind with
 * data for a fetch, a yes or no for a store, nothing for an erase. The time limits and the body
 * cap of the endpoint go into every request. The same cap decides beforehand whether a blob is
 * small enough to be stored.
 */
#include "services/sync_service.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "common/http_client.h"

namespace quintava {
namespace {

// Trailing slashes are dropped so that a base written with or without them gives the same address.
std::string endpoint_url(const SyncEndpoint& endpoint) {
  std::string base = endpoint.base;
  while (base.ends_with('/')) base.pop_back();
  return base + "/api/sync";
}

// The id is 64 hexadecimal digits, which need no escaping in a query.
std::string id_url(const SyncEndpoint& endpoint, const std::string& id) { return endpoint_url(endpoint) + "?id=" + id; }

// Shared by store and erase; a fetch streams its reply and sets its limits through its own
// options.
HttpRequest request_to(const SyncEndpoint& endpoint, std::string method, std::string url) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  endpoint.times.apply(request);
  request.max_body = endpoint.max_body;
  return request;
}

// The text of the member "data" when the reply is an object holding one as a string; else empty.
std::string data_member(const nlohmann::json& reply) {
  if (!reply.is_object()) return {};
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_string()) return {};
  return data->get<std::string>();
}

}  // namespace

SyncCopy fetch_sync_copy(const SyncEndpoint& endpoint, const std::string& id) {
  std::string body;
  // Only the body of a 200 is read, and only up to the cap.
  StreamHandlers handlers{[](int status, std::optional<std::uint64_t>) { return status == 200; },
                          [&](std::string_view piece) {
                            // Checked before appending, so the body never exceeds the cap: with a
                            // cap of 4194304 and 4194300 bytes held, a piece of 4 bytes is taken
                            // and one of 5 refused.
                            if (body.size() + piece.size() > endpoint.max_body) return false;
                            body.append(piece);
                            return true;
                          }};
  StreamOptions options;
  endpoint.times.apply(options);
  // A redirect is therefore judged by its own status and ends as unreachable.
  options.follow_redirects = false;
  auto result = http_client().stream_get(id_url(endpoint, id), handlers, options);
  if (!result.got_response) return {SyncCopy::Kind::unreachable, {}};
  // The status is looked at before `completed`, because the handler turns down the body of any
  // reply but a 200; whether that body was read whole says nothing about a 404.
  if (result.status == 404) return {SyncCopy::Kind::none, {}};
  if (result.status != 200) return {SyncCopy::Kind::unreachable, {}};
  if (!result.completed) return {SyncCopy::Kind::unexpected, {}};
  nlohmann::json reply;
  // A parse that returns an error is truthy here. Valid JSON without a text "data" still counts as
  // a copy, with empty data.
  if (json::parse_value(body, reply)) return {SyncCopy::Kind::unexpected, {}};
  return {SyncCopy::Kind::copy, data_member(reply)};
}

// Used both for sending and for measuring, so the size check sees exactly the bytes a store sends,
// quoting and escapes included.
std::string store_body(const std::string& id, const std::string& blob) {
  json::Writer writer;
  writer.begin_object();
  writer.key("data");
  writer.string(blob);
  writer.key("id");
  writer.string(id);
  writer.end_object();
  return writer.take();
}

bool fits_sync_reply(const SyncEndpoint& endpoint, const std::string& id, const std::string& blob) {
  return store_body(id, blob).size() <= endpoint.max_body;
}

bool store_sync_copy(const SyncEndpoint& endpoint, const std::string& id, const std::string& blob) {
  auto request = request_to(endpoint, "PUT", endpoint_url(endpoint));
  request.body = store_body(id, blob);
  request.content_type = "application/json";
  auto result = http_client().send(request);
  // `ok` comes first, as the response is read only after it; no answer and a status outside 200 to
  // 299 both give false.
  return result.ok() && result.response->status >= 200 && result.response->status < 300;
}

void erase_sync_copy(const SyncEndpoint& endpoint, const std::string& id) {
  (void)http_client().send(request_to(endpoint, "DELETE", id_url(endpoint, id)));
}

}  // namespace quintava
