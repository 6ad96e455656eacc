// A loopback HTTP server for the engine tests: serves the pages a test gives it and takes a
// page's one report, sent as the body of a POST to /report or as ?v= of a GET (a navigation).
// A long page may also note its progress at /step?v=, shown when a test fails, and wait at /go
// until the test lets it go on.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirel::e2e {

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ReportServer {
 public:
  // `pages`: path → HTML served at that path.
  explicit ReportServer(std::map<std::string, std::string> pages = {}) {
    for (auto& [path, html] : pages) {
      server_.Get(path, [html](const httplib::Request&, httplib::Response& res) {
        res.set_content(html, "text/html");
      });
    }
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      take(req.body);
      res.set_content("ok", "text/plain");
    });
    server_.Get("/report", [this](const httplib::Request& req, httplib::Response& res) {
      take(req.get_param_value("v"));
      res.set_content("ok", "text/plain");
    });
    server_.Get("/step", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      steps_ += req.get_param_value("v") + "\n";
      res.set_content("ok", "text/plain");
    });
    server_.Get("/go", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::seconds(120), [&] { return go_; });
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("go", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReportServer() {
    server_.stop();
    thread_.join();
  }
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  std::string url(const std::string& path = "/report") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::optional<nlohmann::json> wait_report(
      std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return report_.has_value(); });
    return report_;
  }
  // The first report that is an object with `key` (a page may send several).
  std::optional<nlohmann::json> wait_for(const std::string& key,
                                         std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& r : all_) {
        if (r.is_object() && r.contains(key)) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Lets every page waiting at /go, and every later one, go on.
  void go() {
    std::lock_guard lock(mutex_);
    go_ = true;
    cv_.notify_all();
  }
  std::string steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

 private:
  void take(const std::string& body) {
    std::lock_guard lock(mutex_);
    report_ = nlohmann::json::parse(body, nullptr, false);
    all_.push_back(*report_);
    cv_.notify_all();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<nlohmann::json> report_;
  std::vector<nlohmann::json> all_;
  std::string steps_;
  bool go_ = false;
};

}  // namespace mirel::e2e
