/*
 * Builds shared, read-only header lists and searches, compares and converts them. The constructors
 * that take fields, and the builder behind `with`, end in `make`, which allocates the block and
 * fills it; later copies only raise its holder count. Changing a field therefore means building a
 * new list. An empty list has no block.
 */
#include "platform/headers.hpp"

#include <cstring>
#include <new>

#include "platform/webview.hpp"

namespace mirel::platform {

RequestHeaders RequestHeaders::make(std::span<const Field> fields) {
  RequestHeaders out;
  if (fields.empty()) return out;
  std::size_t text = 0;
  for (const auto& [name, value] : fields) text += name.size() + value.size();
  void* memory = ::operator new(sizeof(Block) + fields.size() * sizeof(Field) + text);
  out.block_ = ::new (memory) Block{1};
  out.size_ = fields.size();
  // The text goes after the fields, where nothing but char pointers reads it.
  auto* stored = reinterpret_cast<Field*>(out.block_ + 1);
  char* at = reinterpret_cast<char*>(stored + fields.size());
  const auto copy = [&at](std::string_view part) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    const std::string_view kept(at, part.size());
    at += part.size();
    return kept;
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The name is copied in its own statement because `copy` advances `at` and the evaluation
    // order of function arguments is unspecified.
    const std::string_view name = copy(fields[i].first);
    ::new (static_cast<void*>(stored + i)) Field(name, copy(fields[i].second));
  }
  return out;
}

RequestHeaders::RequestHeaders(std::initializer_list<Field> fields)
    : RequestHeaders(make(std::span<const Field>(fields.begin(), fields.size()))) {}

RequestHeaders::RequestHeaders(const Headers& fields) {
  // These views borrow the text of `fields`; `make` copies it before they go.
  std::vector<Field> views(fields.begin(), fields.end());
  *this = make(views);
}

std::optional<std::string_view> RequestHeaders::find(std::string_view name) const {
  for (const auto& [n, v] : *this) {
    if (header_name_equals(n, name)) return v;
  }
  return std::nullopt;
}

RequestHeaders RequestHeaders::with(std::string_view name, std::string_view value) const {
  Builder builder;
  builder.reserve(size() + 1);
  bool replaced = false;
  for (const auto& [n, v] : *this) {
    // Every match takes the new value but keeps its place and its own spelling of the name.
    const bool match = header_name_equals(n, name);
    replaced = replaced || match;
    builder.add(n, match ? value : v);
  }
  if (!replaced) builder.add(name, value);
  return std::move(builder).build();
}

Headers RequestHeaders::to_owned() const {
  Headers out;
  out.reserve(size());
  for (const auto& [name, value] : *this) out.emplace_back(name, value);
  return out;
}

Headers SchemeResponse::all_headers() const {
  Headers out;
  out.reserve(fixed_headers.size() + headers.size());
  for_each_header(
      [&out](std::string_view name, std::string_view value) { out.emplace_back(name, value); });
  return out;
}

bool operator==(const RequestHeaders& a, const RequestHeaders& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Unlike `find`, this compares names with their case, and the order of fields counts.
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace mirel::platform
