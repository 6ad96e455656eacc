// The native record of one bridge call and of a handler's answer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "net/url.hpp"
#include "platform/webview.hpp"

namespace mirel::bridge {

// Names a page-side callback; chosen by the page.
using CallbackId = std::uint32_t;

// A raw byte payload or answer.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

using CallBody = std::variant<nlohmann::json, Bytes>;

struct BridgeCall {
  std::string command;  // full name as sent, e.g. "plugin:shell|open"
  CallbackId callback = 0;
  CallbackId error = 0;
  net::SharedUrl caller_url;  // the request's Origin, or the posting frame's address
  CallBody body;
  platform::RequestHeaders headers;
  std::string invoke_key;  // as presented; the scheme transport checks it and does not keep it
  std::string document;    // id of the calling document, when the bridge's sender named it
  // The body is the empty JSON object, which `body` does not hold: readers take it from
  // `empty_object_body()`. Calls without arguments are the commonest, and an object of their
  // own would cost an allocation each.
  bool empty_object = false;
};

// A JSON body holding the empty object, shared by every call whose body is that (read-only).
const CallBody& empty_object_body();

// A handler's single answer.
struct CallAnswer {
  struct Json {
    std::string text;  // a JSON text
  };
  struct Failure {
    nlohmann::json value;  // usually a JSON string holding the error text
  };
  std::variant<Json, Bytes, Failure> value;

  static CallAnswer ok_json(std::string json_text) { return {Json{std::move(json_text)}}; }
  static CallAnswer ok(const nlohmann::json& value);
  static CallAnswer ok_bytes(std::string bytes) { return {Bytes{std::move(bytes)}}; }
  static CallAnswer failure(std::string text) { return {Failure{std::move(text)}}; }
  static CallAnswer failure_value(nlohmann::json value) { return {Failure{std::move(value)}}; }
};

// JSON text that never throws: invalid UTF-8 in strings becomes U+FFFD.
std::string to_json_text(const nlohmann::json& value);

}  // namespace mirel::bridge
