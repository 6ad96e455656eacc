#include "platform/headers.hpp"

#include <cstdint>
#include <cstring>

#include "platform/webview.hpp"

namespace mirel::platform {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto bytes_equal = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  // Eight bytes at a time, the last word overlapping the one before. Names usually arrive as
  // the sender wrote them, so equal words settle most of a lookup; words that differ other than
  // in the case bit differ in any case; only the rest are compared byte by byte.
  constexpr std::uint64_t kCaseBits = 0x2020202020202020u;
  const auto words_equal = [&](std::size_t at) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a.data() + at, 8);
    std::memcpy(&wb, b.data() + at, 8);
    if (wa == wb) return true;
    return (wa | kCaseBits) == (wb | kCaseBits) && bytes_equal(at, at + 8);
  };
  const std::size_t n = a.size();
  if (n < 8) return bytes_equal(0, n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    if (!words_equal(i)) return false;
  }
  return n % 8 == 0 || words_equal(n - 8);
}

RequestHeaders RequestHeaders::make(std::span<const Field> fields) {
  RequestHeaders out;
  if (fields.empty()) return out;
  std::size_t text = 0;
  for (const auto& [name, value] : fields) text += name.size() + value.size();
  // The text goes into the slots after the fields: string_view is trivially copyable, so its
  // storage may hold any bytes, and the text is only ever read through char pointers.
  const std::size_t text_slots = (text + sizeof(Field) - 1) / sizeof(Field);
  // Every slot is written below before it is read: nothing needs zeroing first.
  std::shared_ptr<Field[]> block =
      std::make_shared_for_overwrite<Field[]>(fields.size() + text_slots);
  char* at = reinterpret_cast<char*>(block.get() + fields.size());
  const auto copy = [&at](std::string_view part) {
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    const std::string_view stored(at, part.size());
    at += part.size();
    return stored;
  };
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = copy(fields[i].first);
    block[i] = {name, copy(fields[i].second)};
  }
  out.fields_ = std::move(block);
  out.size_ = fields.size();
  return out;
}

RequestHeaders::RequestHeaders(std::initializer_list<Field> fields)
    : RequestHeaders(make(std::span<const Field>(fields.begin(), fields.size()))) {}

RequestHeaders::RequestHeaders(const Headers& fields) {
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
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace mirel::platform
