/*
 * Looks up compressed content by key through a perfect hash and unpacks it with Brotli; build
 * makes such a table at run time from plain keys and contents. A key is hashed under the table's
 * seed, one part of the hash picks a displacement pair, and that pair with the other two parts
 * gives the single slot to compare. Building and lookup share hash_key and slot_of, so after a
 * change to either, tables laid out earlier may no longer find their keys. A built table carries
 * the Storage that its spans refer to.
 */
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "assets/assets.hpp"

namespace mirel::assets {
namespace {

// Each step can be undone, so different inputs give different results; zero stays zero.
std::uint64_t mix(std::uint64_t x) {
  // splitmix64 finaliser: spreads every input bit over the whole word.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The sum is taken in 64 bits and cannot wrap: with all four 32-bit values at their maximum it is
// exactly 2^64 - 1. With f1 = 10, f2 = 7, d = {2, 3} and n = 5 the slot is 27 % 5 = 2. n must not
// be zero.
std::size_t slot_of(const KeyHash& h, std::pair<std::uint32_t, std::uint32_t> d, std::size_t n) {
  return static_cast<std::size_t>((std::uint64_t{h.f1} + std::uint64_t{d.first} * h.f2 + d.second) %
                                  n);
}

}  // namespace

KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(seed);  // FNV-1a over the key, then mixed
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix(h);
  const std::uint64_t b = mix(a ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b >> 32)};
}

// Backing memory of a table made by build. It is held through a shared pointer, so moving the
// pointer leaves the vectors, and spans over them, where they are.
struct AssetTable::Storage {
  std::vector<std::string> keys;
  std::vector<std::vector<std::uint8_t>> values;
  std::vector<AssetEntry> entries;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
};

AssetTable::AssetTable(std::span<const AssetEntry> entries, PerfectHash hash,
                       std::span<const std::string_view> global_csp_hashes)
    : entries_(entries), hash_(hash), global_csp_hashes_(global_csp_hashes) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  // Also keeps both remainders below from dividing by zero.
  if (entries_.empty() || hash_.displacements.empty()) return nullptr;
  const KeyHash h = hash_key(key, hash_.seed);
  const auto d = hash_.displacements[h.g % hash_.displacements.size()];
  const AssetEntry& entry = entries_[slot_of(h, d, entries_.size())];
  // A key that was never in the table still lands on some slot, so only this comparison tells a
  // hit from a miss.
  return entry.key == key ? &entry : nullptr;
}

Result<std::string> AssetTable::decompress(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr)
    return fail("failed to decompress " + std::string(entry.key) + ": out of memory");
  std::string out;
  std::size_t available_in = entry.compressed.size();
  const std::uint8_t* next_in = entry.compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // With no output room offered, the decoder keeps the bytes in its own buffer and
    // BrotliDecoderTakeOutput hands them over, so the unpacked size need not be known beforehand.
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr,
                                           nullptr);
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(chunk), size);
  }
  std::string error;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    // The whole input was offered at once, so a request for more means it was cut short.
    error = "unexpected end of compressed data";
  } else if (available_in != 0) {
    error = "trailing bytes after compressed data";
  }
  // The error text is copied out first because the error code is read from the state; success and
  // failure both release it here.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return fail("failed to decompress " + std::string(entry.key) + ": " + error);
  return out;
}

// An unknown key and an entry that fails to decompress both come back as nullopt; call decompress
// directly to get the error text.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  auto bytes = decompress(*entry);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<AssetTable> AssetTable::build(std::vector<std::pair<std::string, std::string>> assets,
                                     int quality) {
  auto storage = std::make_shared<Storage>();
  std::set<std::string_view> seen;
  for (const auto& [key, content] : assets) {
    if (!key.starts_with('/')) return fail("asset key must start with \"/\": " + key);
    // Equal keys hash alike under every seed and could never get separate slots, so they are
    // refused before the search.
    if (!seen.insert(key).second) return fail("duplicate asset key: " + key);
  }
  const std::size_t n = assets.size();
  std::vector<std::size_t> slot_to_input(n);
  std::uint64_t seed = 0;
  if (n > 0) {
    // Rounded up to about four keys a bucket: 10 keys give 3 buckets. No assets means no
    // displacements, which find treats as a miss.
    const std::size_t buckets = (n + 3) / 4;
    bool placed = false;
    for (seed = 1; !placed && seed < 1000; ++seed) {
      std::vector<KeyHash> hashes;
      for (const auto& asset : assets) hashes.push_back(hash_key(asset.first, seed));
      std::vector<std::vector<std::size_t>> by_bucket(buckets);
      for (std::size_t i = 0; i < n; ++i) by_bucket[hashes[i].g % buckets].push_back(i);
      std::vector<std::size_t> order(buckets);
      std::iota(order.begin(), order.end(), 0);
      // Large buckets are the hardest to fit, so they go first while most slots are free. The
      // stable sort keeps ties in index order, which makes the layout repeatable for the same
      // input.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return by_bucket[a].size() > by_bucket[b].size();
      });
      std::vector<bool> taken(n, false);
      storage->displacements.assign(buckets, {0, 0});
      placed = true;
      for (std::size_t bucket : order) {
        const auto& members = by_bucket[bucket];
        // Sizes only fall from here on, so the remaining buckets are empty too and keep {0, 0}.
        if (members.empty()) break;
        bool found = false;
        for (std::uint32_t d1 = 0; d1 < n && !found; ++d1) {
          for (std::uint32_t d2 = 0; d2 < n && !found; ++d2) {
            // Slots are collected per attempt and marked taken only once all members fit, so a
            // failed pair leaves nothing to undo.
            std::vector<std::size_t> slots;
            for (std::size_t i : members) {
              const std::size_t s = slot_of(hashes[i], {d1, d2}, n);
              if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) break;
              slots.push_back(s);
            }
            if (slots.size() != members.size()) continue;
            for (std::size_t k = 0; k < slots.size(); ++k) {
              taken[slots[k]] = true;
              slot_to_input[slots[k]] = members[k];
            }
            storage->displacements[bucket] = {d1, d2};
            found = true;
          }
        }
        if (!found) {
          placed = false;
          break;
        }
      }
      // Leaves before the loop's increment, so seed is still the one the displacements were found
      // with.
      if (placed) break;
    }
    if (!placed) return fail("could not build a perfect hash over the asset keys");
  }

  storage->keys.resize(n);
  storage->values.resize(n);
  for (std::size_t s = 0; s < n; ++s) {
    auto& [key, content] = assets[slot_to_input[s]];
    std::vector<std::uint8_t> compressed(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    // In: the room available. Out: the bytes written, to which the vector is then cut.
    std::size_t size = compressed.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                               reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                               compressed.data())) {
      return fail("failed to compress asset " + key);
    }
    compressed.resize(size);
    storage->keys[s] = std::move(key);
    storage->values[s] = std::move(compressed);
  }
  // Entries are made only after keys and values have reached their final places, so anything that
  // refers into them stays valid.
  for (std::size_t s = 0; s < n; ++s) {
    storage->entries.push_back({storage->keys[s], storage->values[s], {}});
  }
  AssetTable table(storage->entries, PerfectHash{seed, storage->displacements});
  table.storage_ = std::move(storage);
  return table;
}

}  // namespace mirel::assets
