// URL parsing throughput, URL Pattern test() and the small matchers the permission check uses.
// Run bench/net/run.sh for the figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/glob.hpp"
#include "base/media_type.hpp"
#include "net/url.hpp"
#include "net/url_pattern.hpp"

namespace {

using mirel::net::Url;
using mirel::net::UrlPattern;

struct Entry {
  std::string input;
  // An index rather than a pointer, because bases grows while the corpus is loaded and a
  // reallocation would move its elements. -1 means the input is parsed without a base.
  int base = -1;  // index into bases
};

struct Corpus {
  std::vector<Entry> entries;
  std::vector<Url> bases;
  // Sum of the input lengths alone; the text of the bases is not counted in the throughput.
  std::size_t bytes = 0;
};

// Deterministic: a fixed linear congruential generator, so every run parses the same addresses.
std::vector<std::string> typical_https(std::size_t count) {
  static const char* hosts[] = {"notes.example.com",   "www.example.org",
                                "api.example.net",     "cdn.static.example.com",
                                "login.example.co.uk", "a.b.c.example.io"};
  static const char* words[] = {"workspace", "notes", "edit", "share", "v2",     "assets",
                                "img",       "users", "team", "docs",  "search", "settings"};
  std::uint64_t state = 0x2545f4914f6cdd1dull;
  auto next = [&state] {
    // The multiplication wraps modulo 2^64, which the generator relies on. The low bits of such a
    // generator repeat after short periods, so the shift by 33 keeps the top 31 bits.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  };
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string u = "https://";
    u += hosts[next() % std::size(hosts)];
    // About one address in eight gets a port, from 1024 to 61023, which fits the 16-bit range of
    // ports.
    if (next() % 8 == 0) u += ":" + std::to_string(1024 + next() % 60000);
    const unsigned segments = 1 + next() % 5;
    for (unsigned s = 0; s < segments; ++s) {
      u += "/";
      u += words[next() % std::size(words)];
      if (next() % 3 == 0) u += "-" + std::to_string(next() % 100000);
    }
    if (next() % 2 == 0) {
      u += "?id=" + std::to_string(next()) + "&view=" + words[next() % std::size(words)];
    }
    if (next() % 5 == 0) u += "#section-" + std::to_string(next() % 20);
    out.push_back(std::move(u));
  }
  return out;
}

const Corpus& wpt_corpus() {
  // Built on the first call and kept, so reading the file and parsing the bases stay outside the
  // timed loops.
  static const Corpus corpus = [] {
    Corpus c;
    std::ifstream file(std::string(MIREL_WPT_DIR) + "/urltestdata.json");
    std::stringstream text;
    text << file.rdbuf();
    // With exceptions turned off, text that is not JSON gives a discarded value. A file that
    // cannot be opened leaves the text empty and ends the same way, with an empty corpus for the
    // caller to check.
    auto data = nlohmann::json::parse(text.str(), nullptr, false);
    if (data.is_discarded()) return c;
    for (const auto& item : data) {
      if (!item.is_object()) continue;
      Entry e{item["input"].get<std::string>()};
      if (item["base"].is_string()) {
        auto base = Url::parse(item["base"].get<std::string>());
        // Leaves the entry out before its bytes are added, so bytes and entries always describe
        // the same inputs.
        if (!base) continue;
        c.bases.push_back(*base);
        e.base = static_cast<int>(c.bases.size() - 1);
      }
      c.bytes += e.input.size();
      c.entries.push_back(std::move(e));
    }
    return c;
  }();
  return corpus;
}

void report(benchmark::State& state, std::size_t urls, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // The rate is urls times iterations over the elapsed time, and kInvert turns it into seconds per
  // URL. With 4096 URLs and 1 ms per iteration that is about 244 ns.
  state.counters["ns_per_url"] =
      benchmark::Counter(static_cast<double>(urls), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_ParseWptInputs(benchmark::State& state) {
  const Corpus& c = wpt_corpus();
  if (c.entries.empty()) {
    // SkipWithError only marks the run as failed, so the function has to return by itself.
    state.SkipWithError("urltestdata.json not found; set MIREL_WPT_DIR");
    return;
  }
  for (auto _ : state) {
    for (const Entry& e : c.entries) {
      // The pointer stays good throughout the loop because the corpus is const once built.
      auto u =
          Url::parse(e.input, e.base >= 0 ? &c.bases[static_cast<std::size_t>(e.base)] : nullptr);
      // Keeps the compiler from dropping a parse whose result is not used; a failed parse is timed
      // like a successful one.
      benchmark::DoNotOptimize(u);
    }
  }
  report(state, c.entries.size(), c.bytes);
}
BENCHMARK(BM_ParseWptInputs);

void BM_ParseTypicalHttps(benchmark::State& state) {
  static const std::vector<std::string> urls = typical_https(4096);
  std::size_t bytes = 0;
  for (const auto& u : urls) bytes += u.size();
  for (auto _ : state) {
    for (const auto& u : urls) {
      auto parsed = Url::parse(u);
      benchmark::DoNotOptimize(parsed);
    }
  }
  report(state, urls.size(), bytes);
}
BENCHMARK(BM_ParseTypicalHttps);

void BM_PatternTestUrl(benchmark::State& state) {
  const auto pattern = UrlPattern::create("https://*.example.com/*").value();
  const Url match = Url::parse("https://notes.example.com/workspace/12/notes?view=edit").value();
  const Url miss = Url::parse("https://notes.example.org/workspace/12/notes?view=edit").value();
  // Both addresses are parsed before the loop, so only test() is timed. They differ only in the
  // host's last label, com against org.
  const Url& url = state.range(0) ? match : miss;
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
  state.SetLabel(state.range(0) ? "match" : "no match");
}
BENCHMARK(BM_PatternTestUrl)->Arg(1)->Arg(0);

void BM_PatternTestString(benchmark::State& state) {
  const auto pattern = UrlPattern::create("https://*.example.com/*").value();
  const std::string url = "https://notes.example.com/workspace/12/notes?view=edit";
  // Here the address is handed over as text, so whatever test() does to read it is part of the
  // figure.
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_PatternTestString);

void BM_GlobMatch(benchmark::State& state) {
  // Argument 1 takes a pattern without wildcards, 0 one with a character class and a star. In
  // win-3-left-panel the class takes the 3 and the star takes -left.
  const auto glob = mirel::Glob::compile(state.range(0) ? "main" : "win-[0-9]*-panel").value();
  const std::string label = state.range(0) ? "main" : "win-3-left-panel";
  for (auto _ : state) benchmark::DoNotOptimize(glob.matches(label));
  state.SetLabel(glob.pattern());
}
BENCHMARK(BM_GlobMatch)->Arg(1)->Arg(0);

void BM_ParseMediaType(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(mirel::parse_media_type("application/json; charset=utf-8"));
  }
}
BENCHMARK(BM_ParseMediaType);

}  // namespace

BENCHMARK_MAIN();
