// Interfaces the subsystems need from the operating system. Backends live in sibling folders
// (gtk/ here; a macOS backend would be another folder) and a headless one in tests/support/.
// Nothing outside a backend folder includes GTK, GLib or WebKit headers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/shared_text.hpp"
#include "platform/headers.hpp"

namespace mirel::platform {

// Receives a request body read on demand: absent when the request carried none.
using BodyReader = std::function<void(Result<std::optional<std::string>>)>;

// One request a web view made to a custom scheme it registered.
struct SchemeRequest {
  std::string method;
  std::string url;
  RequestHeaders headers;           // in arrival order; names as the engine gave them
  std::optional<std::string> body;  // absent when the request carried no body
  std::string webview_label;        // the web view that made the request
  SharedText window_origin;         // that web view's window origin (computed when it was made)
  // When set, the body has not been read yet. Calling this (main thread, at most once) reads it
  // without blocking the main thread and calls `done` on the main thread with what `body` would
  // hold, or with an error once the body is longer than `limit` bytes or cannot be read. Lets a
  // handler decide from the headers alone whether it wants the body at all.
  std::function<void(std::size_t limit, BodyReader done)> read_body;
};

struct SchemeResponse {
  int status = 200;
  // "Content-Type" is among the headers when there is a body. The fixed ones are sent first.
  Headers headers;
  std::span<const FixedHeader> fixed_headers;
  std::string body;

  template <class F>
  void for_each_header(F&& f) const {
    for (const auto& [name, value] : fixed_headers)
      f(std::string_view(name), std::string_view(value));
    for (const auto& [name, value] : headers) f(std::string_view(name), std::string_view(value));
  }
  // Every header, the fixed ones first.
  Headers all_headers() const;
};

// Finishes one scheme request. Callable from any thread, at most once (later calls are ignored);
// the backend hands the response to the engine on the main thread. Dropping every copy without
// calling it answers the request as failed, so the engine never waits forever.
using SchemeResponder = std::function<void(SchemeResponse)>;

// Called on the main thread for every request to the scheme.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// The isolated script world in which the "ipc" message handler is registered: page scripts
// cannot reach it, only the bridge's forwarder in that world can.
inline constexpr const char* kIpcScriptWorld = "mirel-bridge";

// A message a page posted to the "ipc" message handler.
struct ScriptMessage {
  std::optional<std::string> text;  // absent when the page posted something that is not a string
  std::string frame_url;            // URL of the posting frame at the moment it posted
  std::string document;             // id of the posting document, drawn by the forwarder
  std::string webview_label;
  // Not a page's message: the forwarder naming its new document, once, at document start (after
  // the commit of that document, before any script of the page runs); `text` is absent.
  bool document_started = false;
};

// Called on the main thread for every posted message.
using MessageHandler = std::function<void(ScriptMessage)>;

// Where a script is evaluated: the page's own world, or the bridge's isolated world, where the
// sender holds the invoke key and answers are checked against the document they are meant for.
enum class ScriptWorld { Page, Bridge };

// A script run at document start, before any script of the page, in the order given.
struct UserScript {
  std::string source;
  bool main_frame_only = true;
  std::string world;  // empty: the page's own script world; otherwise an isolated world's name
};

}  // namespace mirel::platform
