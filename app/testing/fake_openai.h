#pragma once
// A fake OpenAI-compatible provider on 127.0.0.1: answers "/audio/transcriptions" and
// "/chat/completions" under any path prefix with scripted replies (or replies made by a responder
// from the request), and records every request
// (path, bearer header, raw body, multipart parts in their order, when it arrived and when it was
// answered, and the client's port, which tells its connections apart).
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback_server.h"

namespace quintava::testing {

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct RecordedRequest {
  std::string path;
  std::string authorization;
  std::string body;
  std::vector<httplib::MultipartFormData> parts;
  // When the handler took the request (its headers read) and when it had the answer ready: the
  // time spent inside the fake, body reading included.
  std::chrono::steady_clock::time_point arrived;
  std::chrono::steady_clock::time_point answered;
  int client_port = 0;

  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  // The values of the form parts, as (name, value) in the order sent.
  std::vector<std::pair<std::string, std::string>> fields() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : parts) out.emplace_back(p.name, p.filename.empty() ? p.content : "<" + p.filename + ">");
    return out;
  }
};

// A chat-completions answer whose content is `content`.
inline std::string chat_reply(const std::string& content) {
  return nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

class FakeOpenAi {
 public:
  // One request per connection unless `keep_alive` says otherwise (see LoopbackServer).
  explicit FakeOpenAi(KeepAlive keep_alive = {}) : server_(std::make_unique<httplib::Server>(), keep_alive) {
    server_.server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) { handle(req, res, reader); });
  }

  // The base URL of the fake, with an optional path prefix.
  std::string base_url(const std::string& prefix = "/v1") const { return server_.url(prefix); }
  int port() const { return server_.port(); }

  // Queues replies for requests whose path ends with `endpoint`; once they are used up, the chat
  // endpoint answers 200 with the content "ok" and any other path 200 with an empty JSON object.
  void script(const std::string& endpoint, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    for (auto& r : replies) scripts_[endpoint].push_back(std::move(r));
  }

  // Answers requests whose path ends with `endpoint` by calling `responder` once the scripted
  // replies for it are used up.
  void respond(const std::string& endpoint, std::function<ScriptedReply(const RecordedRequest&)> responder) {
    std::lock_guard lock(mutex_);
    responders_[endpoint] = std::move(responder);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    RecordedRequest record;
    record.arrived = std::chrono::steady_clock::now();
    record.path = req.path;
    record.authorization = req.get_header_value("Authorization");
    record.client_port = req.remote_port;
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& part) {
            record.parts.push_back(part);
            return true;
          },
          [&](const char* data, size_t length) {
            record.parts.back().content.append(data, length);
            return true;
          });
    } else {
      reader([&](const char* data, size_t length) {
        record.body.append(data, length);
        return true;
      });
    }
    ScriptedReply reply{200, req.path.ends_with("/chat/completions") ? chat_reply("ok") : "{}"};
    std::function<ScriptedReply(const RecordedRequest&)> responder;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = requests_.size();
      requests_.push_back(record);
      bool scripted = false;
      for (auto& [endpoint, queue] : scripts_) {
        if (req.path.ends_with(endpoint) && !queue.empty()) {
          reply = queue.front();
          queue.pop_front();
          scripted = true;
          break;
        }
      }
      for (auto& [endpoint, r] : responders_)
        if (!scripted && req.path.ends_with(endpoint)) responder = r;
    }
    if (responder) reply = responder(record);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
    std::lock_guard lock(mutex_);
    requests_[index].answered = std::chrono::steady_clock::now();
  }

  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedReply>> scripts_;
  std::map<std::string, std::function<ScriptedReply(const RecordedRequest&)>> responders_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quintava::testing
