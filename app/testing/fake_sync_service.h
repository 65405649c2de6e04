#pragma once
// The maker's sync endpoint as a loopback HTTPS server: GET, PUT and DELETE on "/api/sync" keep one
// blob per sync id in memory. Its certificate comes from a private authority that the shared HTTP
// client trusts while the server lives. Tests may answer any request themselves first.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "testing/loopback_server.h"
#include "testing/private_ca.h"

namespace quintava::testing {

class FakeSyncService {
 public:
  struct Call {
    std::string method;
    std::string id;  // the query's id (GET, DELETE)
    std::string body;
    std::string content_type;
  };
  // Answers a request instead of the service when it returns true; runs on a server thread.
  using Interceptor = std::function<bool(const Call& call, httplib::Response& response)>;

  FakeSyncService()
      : server_(std::make_unique<httplib::SSLServer>(ca_.server_cert(), ca_.server_key())) {
    http_client().set_trusted_authorities(ca_.authority_pem());
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    };
    server_.server.Get("/api/sync", handle);
    server_.server.Put("/api/sync", handle);
    server_.server.Delete("/api/sync", handle);
  }
  ~FakeSyncService() { http_client().set_trusted_authorities({}); }
  FakeSyncService(const FakeSyncService&) = delete;
  FakeSyncService& operator=(const FakeSyncService&) = delete;

  // The service's base address ("https://127.0.0.1:port").
  std::string base() const { return server_.url("", "https"); }

  void intercept(Interceptor interceptor) {
    std::lock_guard guard(lock_);
    interceptor_ = std::move(interceptor);
  }
  std::vector<Call> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::size_t count(const std::string& method) {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& call : calls_) n += call.method == method;
    return n;
  }
  // Waits until `count` requests of `method` have been answered; false when `limit` passed first.
  bool wait_answered(const std::string& method, std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock guard(lock_);
    return answered_cv_.wait_for(guard, limit, [&] { return answered_[method] >= count; });
  }
  std::optional<std::string> copy(const std::string& id) {
    std::lock_guard guard(lock_);
    auto found = copies_.find(id);
    if (found == copies_.end()) return std::nullopt;
    return found->second;
  }
  void put_copy(const std::string& id, std::string blob) {
    std::lock_guard guard(lock_);
    copies_[id] = std::move(blob);
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    Call call{request.method, request.get_param_value("id"), request.body, request.get_header_value("Content-Type")};
    Interceptor interceptor;
    {
      std::lock_guard guard(lock_);
      calls_.push_back(call);
      interceptor = interceptor_;
    }
    if (!(interceptor && interceptor(call, response))) answer(call, response);
    std::lock_guard guard(lock_);
    ++answered_[call.method];
    answered_cv_.notify_all();
  }

  void answer(const Call& call, httplib::Response& response) {
    std::lock_guard guard(lock_);
    if (call.method == "GET") {
      auto found = copies_.find(call.id);
      if (found == copies_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(nlohmann::json{{"data", found->second}}.dump(), "application/json");
    } else if (call.method == "PUT") {
      auto body = nlohmann::json::parse(call.body, nullptr, false);
      if (!body.is_object() || !body.contains("id") || !body.contains("data")) {
        response.status = 400;
        return;
      }
      copies_[body["id"].get<std::string>()] = body["data"].get<std::string>();
      response.status = 200;
    } else {
      copies_.erase(call.id);
      response.status = 200;
    }
  }

  PrivateCa ca_;
  LoopbackServer server_;
  std::mutex lock_;
  Interceptor interceptor_;
  std::vector<Call> calls_;
  std::map<std::string, std::size_t> answered_;  // per method
  std::condition_variable answered_cv_;
  std::map<std::string, std::string> copies_;
};

}  // namespace quintava::testing
