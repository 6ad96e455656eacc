// Small pure helpers shared by every layer: errors, codecs, globs, media types, thread pools.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace mirel {

// The product's error value: one fixed English text (or a library's text passed through).
// Each family of texts is produced by one function or table, so tests can pin it.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace mirel
