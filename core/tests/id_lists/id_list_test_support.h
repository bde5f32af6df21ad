// A fake network for the ID-list tests: routes by URL, list files served
// from the byte a request asks for, and a record of what was asked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/network_client.h"

namespace tavrilo::sync::testing {

using net::HttpMethod;
using net::RequestArgs;
using net::Response;

// One recorded request. Headers or query parameters that were not given are stored as empty lists.
struct Seen {
  HttpMethod method;
  std::string url;
  net::Pairs headers;
  net::Pairs query;
};

// The headers are needed twice, so they are copied into the response before being moved into its
// data. A status of 300 or more also sets the error text, which marks the response as failed.
inline Response reply(uint16_t status, std::string body, specs::HeaderMap headers = {}) {
  Response r;
  r.status_code = status;
  r.headers = headers;
  r.data = specs::ResponseData::new_reader(std::move(body), std::move(headers));
  if (status >= 300) r.error = "status " + std::to_string(status);
  return r;
}

// Answers by URL (without query); files are served with byte ranges.
class FakeProvider final : public net::NetworkProvider {
 public:
  // Records each request, even one without a route, which gets a 404. The handler is copied under
  // the lock and called after its release, so it may use the provider itself and outlives a
  // replaced route.
  asio::awaitable<Response> send(HttpMethod method, const RequestArgs& request) override {
    std::function<Response(const RequestArgs&)> handler;
    {
      std::lock_guard<std::mutex> g(mu);
      seen.push_back({method, request.url, request.headers.value_or(net::Pairs{}),
                      request.query_params.value_or(net::Pairs{})});
      auto it = routes.find(request.url);
      if (it != routes.end()) handler = it->second;
    }
    co_return handler ? handler(request) : reply(404, "");
  }
  void warm(const RequestArgs&) override {}

  void file(const std::string& url, std::string content) {
    std::lock_guard<std::mutex> g(mu);
    routes[url] = [content](const RequestArgs& r) {
      uint64_t from = 0;
      const net::Pairs headers = r.headers.value_or(net::Pairs{});
      const net::Pairs query = r.query_params.value_or(net::Pairs{});
      if (const std::string* range = net::find_pair(headers, "Range")) {
        // Skips "bytes=", and stoull stops at the dash, so "bytes=10-" gives 10. The query form
        // "10-" has no prefix to skip.
        from = std::stoull(range->substr(6));
      } else if (const std::string* q = net::find_pair(query, "range", false)) {
        from = std::stoull(*q);
      }
      // A start beyond the end is refused, while a start exactly at the end gives an empty body.
      if (from > content.size()) return reply(416, "");
      return reply(206, content.substr(from),
                   {{"content-range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size()) + "/" +
                                          std::to_string(content.size())}});
    };
  }
  void route(const std::string& url, std::function<Response(const RequestArgs&)> h) {
    std::lock_guard<std::mutex> g(mu);
    routes[url] = std::move(h);
  }
  // Hands over the record and leaves it empty, so each request is returned once.
  std::vector<Seen> take() {
    std::lock_guard<std::mutex> g(mu);
    return std::exchange(seen, {});
  }

  // Guards both the routes and the record.
  std::mutex mu;
  std::map<std::string, std::function<Response(const RequestArgs&)>> routes;
  std::vector<Seen> seen;
};

// Gives one manifest member without the outer braces. Nothing is escaped, so the arguments must
// not contain quotes or backslashes.
inline std::string entry(const std::string& name, const std::string& url, const std::string& file_id, size_t size,
                  int64_t created = 1) {
  return "\"" + name + "\":{\"name\":\"" + name + "\",\"url\":\"" + url + "\",\"fileID\":\"" + file_id +
         "\",\"size\":" + std::to_string(size) + ",\"creationTime\":" + std::to_string(created) + "}";
}

}  // namespace tavrilo::sync::testing
