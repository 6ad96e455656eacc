/*
 * Checks how unwrap_ipc_envelope splits a string into a kind letter, a document id, a frame
 * address and the remaining text, the first newline ending the id and the second the address. Kind
 * "s" delivers the text, while "x" and "d" drop it, and "d" also marks a started document. A
 * malformed envelope leaves these fields empty, but the webview label is still filled in.
 */
#include "platform/ipc_envelope.hpp"

#include <gtest/gtest.h>

namespace mirel::platform {
namespace {

TEST(IpcEnvelope, ReadsTextAndOtherMessagesAndRefusesMalformedOnes) {
  struct Case {
    std::string_view envelope;
    std::optional<std::string> text;
    std::string document;
    std::string frame_url;
    bool document_started = false;
  };
  // Only the first two newlines separate, so later ones stay in the text. The explicit length 7
  // keeps the embedded NUL.
  const Case cases[] = {
      {"sdoc1\nhttps://a.example/x\nhello", "hello", "doc1", "https://a.example/x"},
      {"sdoc1\nhttps://a.example/\nline\nbreak", "line\nbreak", "doc1", "https://a.example/"},
      {std::string_view("sd\nu\n\0x", 7), std::string("\0x", 2), "d", "u"},
      {"sd\nu\n", "", "d", "u"},
      {"xdoc2\nhttps://b.example/\n", std::nullopt, "doc2", "https://b.example/"},
      {"xdoc2\nhttps://b.example/\nignored", std::nullopt, "doc2", "https://b.example/"},
      {"", std::nullopt, "", ""},
      {"s", std::nullopt, "", ""},
      {"sdoc-only", std::nullopt, "", ""},
      {"sdoc\nno-second-line", std::nullopt, "", ""},
      {"qdoc\nu\ntext", std::nullopt, "", ""},  // an unknown kind
      {"ddoc3\nhttps://c.example/\n", std::nullopt, "doc3", "https://c.example/", true},
      {"ddoc3\nhttps://c.example/\ntext", std::nullopt, "doc3", "https://c.example/", true},
      {"ddoc3", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.envelope));
    const ScriptMessage m = unwrap_ipc_envelope(c.envelope, "main");
    EXPECT_EQ(m.webview_label, "main");
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.document, c.document);
    EXPECT_EQ(m.frame_url, c.frame_url);
    EXPECT_EQ(m.document_started, c.document_started);
  }
}

}  // namespace
}  // namespace mirel::platform
