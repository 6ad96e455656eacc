/*
 * Splits an envelope at its first two newlines into document id, frame address and text, and fills
 * the message only once both newlines are found.
 */
#include "platform/ipc_envelope.hpp"

#include <utility>

namespace mirel::platform {

ScriptMessage unwrap_ipc_envelope(std::string_view envelope, std::string webview_label) {
  ScriptMessage message;
  message.webview_label = std::move(webview_label);
  if (envelope.empty()) return message;
  const char kind = envelope.front();
  envelope.remove_prefix(1);
  const auto document_end = envelope.find('\n');
  if (document_end == std::string_view::npos || (kind != 's' && kind != 'x' && kind != 'd')) {
    return message;
  }
  const auto line_end = envelope.find('\n', document_end + 1);
  if (line_end == std::string_view::npos) return message;
  message.document = std::string(envelope.substr(0, document_end));
  message.frame_url = std::string(envelope.substr(document_end + 1, line_end - document_end - 1));
  // Later newlines belong to the text: "s7\nU\na\nb" gives document "7", address "U" and text
  // "a\nb".
  if (kind == 's') message.text = std::string(envelope.substr(line_end + 1));
  message.document_started = kind == 'd';
  return message;
}

}  // namespace mirel::platform
