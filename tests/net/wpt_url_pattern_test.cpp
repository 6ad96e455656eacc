// URL Pattern against the web-platform-tests data, read in place. The checks follow the data's
// own harness: expected pattern strings (filled in from the pattern and base URL when the case
// leaves them out), test() and exec() results with their groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "net/url_pattern.hpp"
#include "wpt_data.hpp"

namespace mirel::net {
namespace {

using nlohmann::json;

// The position in this array is the index that component_of(), result_of() and the base URL table
// in check_case() take, so a reordering here must be repeated in all three.
constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

// Known failures, keyed by the case's pattern and inputs as JSON text, each with the reason.
struct KnownFailure {
  const char* key;
  const char* reason;
};
const KnownFailure kKnownFailures[] = {
    {"", ""},
};

// A missing key, a null and a non-string value all give nullopt, so callers can tell "not given"
// from "given as an empty string". The contains() test must come before o[k], because indexing a
// const json with an absent key is undefined.
std::optional<std::string> get(const json& o, const char* k) {
  if (!o.is_object() || !o.contains(k) || !o[k].is_string()) return std::nullopt;
  return o[k].get<std::string>();
}

// Members other than these nine are dropped, and those that are absent stay unset rather than
// becoming empty strings.
UrlPatternInit to_init(const json& o) {
  UrlPatternInit init;
  init.protocol = get(o, "protocol");
  init.username = get(o, "username");
  init.password = get(o, "password");
  init.hostname = get(o, "hostname");
  init.port = get(o, "port");
  init.pathname = get(o, "pathname");
  init.search = get(o, "search");
  init.hash = get(o, "hash");
  init.base_url = get(o, "baseURL");
  return init;
}

const std::string& component_of(const UrlPattern& p, int i) {
  switch (i) {
    case 0:
      return p.protocol();
    case 1:
      return p.username();
    case 2:
      return p.password();
    case 3:
      return p.hostname();
    case 4:
      return p.port();
    case 5:
      return p.pathname();
    case 6:
      return p.search();
    default:
      return p.hash();
  }
}

// The reference points into `r`, which must outlive its use.
const UrlPatternComponentResult& result_of(const UrlPatternResult& r, int i) {
  const UrlPatternComponentResult* all[] = {&r.protocol, &r.username, &r.password, &r.hostname,
                                            &r.port,     &r.pathname, &r.search,   &r.hash};
  return *all[i];
}

// Picks the create() overload from the shape of the case's argument list: no arguments, a string
// with an optional base, or an init object.
Result<UrlPattern> construct(const json& args) {
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  UrlPatternOptions options;
  // The options object can stand second or third, so the whole list is scanned for it instead of
  // one fixed position.
  for (const auto& a : args) {
    if (a.is_object() && a.contains("ignoreCase"))
      options.ignore_case = a["ignoreCase"].get<bool>();
  }
  const json& first = args[0];
  if (first.is_string()) {
    std::optional<std::string> base;
    // (pattern, options, base) is the (pattern, options) form; the base there is ignored.
    if (args.size() > 1 && args[1].is_string()) base = args[1].get<std::string>();
    return UrlPattern::create(first.get<std::string>(), base, options);
  }
  // This combination is turned into an error here, since the init overload called below has no
  // base parameter to pass it to.
  if (args.size() > 1 && args[1].is_string()) {
    return fail("a base URL cannot go with a URLPatternInit");
  }
  return UrlPattern::create(to_init(first), options);
}

// Runs exec() with the case's inputs; an error stands for the TypeError of the harness.
Result<std::optional<UrlPatternResult>> run_exec(const UrlPattern& p, const json& inputs,
                                                 Result<bool>& tested) {
  // No inputs means matching against an empty init. On every path `tested` gets the answer of
  // test() for the same input that exec() receives, so that check_case() can compare the two.
  if (inputs.empty()) {
    tested = p.test(UrlPatternInit{});
    return p.exec(UrlPatternInit{});
  }
  if (inputs[0].is_string()) {
    std::optional<std::string> base;
    if (inputs.size() > 1) base = inputs[1].get<std::string>();
    tested = p.test(inputs[0].get<std::string>(), base);
    return p.exec(inputs[0].get<std::string>(), base);
  }
  if (inputs.size() > 1) {
    tested = fail("a base URL cannot go with a URLPatternInit");
    return fail("a base URL cannot go with a URLPatternInit");
  }
  const UrlPatternInit init = to_init(inputs[0]);
  tested = p.test(init);
  return p.exec(init);
}

// Returns "" when the case passes, else what went wrong.
std::string check_case(const json& c) {
  const json& args = c["pattern"];
  auto pattern = construct(args);
  // Without an expected_obj the default is an empty object, so each get() on it below yields
  // nullopt and the expected strings are derived instead.
  const json expected_obj = c.value("expected_obj", json::object());
  if (expected_obj.is_string() && expected_obj == "error") {
    return pattern ? "constructed, expected an error" : "";
  }
  if (!pattern) return "construction failed: " + pattern.error().message;

  // Used twice: such a component has "" as its expected pattern string, and its default exec()
  // result carries no group "0".
  std::set<std::string> exactly_empty;
  if (c.contains("exactly_empty_components")) {
    for (const auto& e : c["exactly_empty_components"]) exactly_empty.insert(e.get<std::string>());
  }
  // The base comes from the init's baseURL or from a string second argument. One that does not
  // parse leaves `base` empty, and the derivation below then ends at "*".
  std::optional<Url> base;
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
    if (auto b = Url::parse(args[0]["baseURL"].get<std::string>())) base = *b;
  } else if (args.size() > 1 && args[1].is_string()) {
    if (auto b = Url::parse(args[1].get<std::string>())) base = *b;
  }
  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  for (int i = 0; i < 8; ++i) {
    const std::string name = kComponents[i];
    std::string expected;
    // The order of these branches is the precedence: the data's explicit string, exactly empty,
    // the init's own non-empty value, the wildcard forced by an earlier component, the base URL,
    // and last the plain wildcard.
    if (auto e = get(expected_obj, name.c_str())) {
      expected = *e;
    } else if (exactly_empty.count(name)) {
      expected = "";
    } else if (!args.empty() && args[0].is_object() && get(args[0], name.c_str()) &&
               !get(args[0], name.c_str())->empty()) {
      expected = *get(args[0], name.c_str());
    } else if (!args.empty() && args[0].is_object() &&
               std::any_of(kEarlier.at(name).begin(), kEarlier.at(name).end(),
                           [&](const std::string& k) { return args[0].contains(k); })) {
      expected = "*";
    } else if (base && name != "username" && name != "password") {
      // Indexed like kComponents. Slots 1 and 2 are never read, because the branch condition
      // excludes username and password.
      const std::string_view values[] = {
          base->scheme(),  "", "", base->hostname(), base->port(), base->pathname(), base->query(),
          base->fragment()};
      // Pattern strings carry no leading "?" or "#", so "?q=1" becomes "q=1". The start offset is
      // 0 for an empty string because substr(1) would throw on it.
      expected = std::string(i == 6   ? base->search().substr(base->search().empty() ? 0 : 1)
                             : i == 7 ? base->hash().substr(base->hash().empty() ? 0 : 1)
                                      : values[i]);
    } else {
      expected = "*";
    }
    if (component_of(*pattern, i) != expected) {
      return "pattern " + name + " is '" + component_of(*pattern, i) + "', expected '" + expected +
             "'";
    }
  }

  if (!c.contains("expected_match")) return "";
  const json& expected_match = c["expected_match"];
  const json inputs = c.value("inputs", json::array());
  Result<bool> tested = false;
  auto result = run_exec(*pattern, inputs, tested);
  // Both test() and exec() have to fail; an error from only one of them does not satisfy the case.
  if (expected_match.is_string() && expected_match == "error") {
    return (!tested && !result) ? "" : "matched, expected an error";
  }
  if (!tested || !result) return "match failed with an error";
  // `!tested` above asks whether the call failed, while `*tested` is its answer, which must be
  // true exactly when the data expects a match object.
  if (*tested != !expected_match.is_null()) return "test() gave the wrong answer";
  if (expected_match.is_null()) return result->has_value() ? "exec() matched" : "";
  if (!result->has_value()) return "exec() did not match";
  const UrlPatternResult& r = **result;
  // The data may leave out the echoed inputs, in which case exec() must report the ones it was
  // given.
  const json expected_inputs = expected_match.value("inputs", inputs);
  if (r.inputs.size() != expected_inputs.size()) return "exec() inputs differ";
  for (std::size_t k = 0; k < r.inputs.size(); ++k) {
    if (const auto* s = std::get_if<std::string>(&r.inputs[k])) {
      if (!expected_inputs[k].is_string() || *s != expected_inputs[k].get<std::string>()) {
        return "exec() input differs";
      }
    } else if (to_init(expected_inputs[k]) != std::get<UrlPatternInit>(r.inputs[k])) {
      return "exec() input differs";
    }
  }
  for (int i = 0; i < 8; ++i) {
    const std::string name = kComponents[i];
    json expected = expected_match.value(name, json());
    // A component the data omits is expected to have matched the empty string. Its wildcard then
    // captured "" as group "0", unless the component is exactly empty and so has no group.
    if (expected.is_null()) {
      expected = {{"input", ""}, {"groups", json::object()}};
      if (!exactly_empty.count(name)) expected["groups"]["0"] = "";
    }
    const auto& got = result_of(r, i);
    json got_json = {{"input", got.input}, {"groups", json::object()}};
    // A group that took no part in the match becomes JSON null, which keeps it distinct from one
    // that captured "".
    for (const auto& [k, v] : got.groups) got_json["groups"][k] = v ? json(*v) : json(nullptr);
    if (got_json != expected) {
      return "exec() " + name + " is " + got_json.dump() + ", expected " + expected.dump();
    }
  }
  return "";
}

TEST(WptUrlPattern, UrlPatternTestData) {
  // The macro can return from the function through GTEST_SKIP, so it belongs directly in the test
  // body.
  MIREL_LOAD_WPT(data, "urlpatterntestdata.json");
  int passed = 0, failed = 0;
  std::set<std::string> failing;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    // Expected results are not part of the key, so cases with the same pattern and inputs share
    // one known-failure entry.
    const std::string key = json{c["pattern"], c.value("inputs", json::array())}.dump();
    const std::string problem = check_case(c);
    if (problem.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    failing.insert(key);
    bool known = false;
    for (const auto& k : kKnownFailures) known = known || key == k.key;
    // A non-fatal check, so one unexpected failure does not hide the cases after it.
    EXPECT_TRUE(known) << "case " << key << ": " << problem;
  }
  std::cout << "urlpatterntestdata.json: " << passed << " passed, " << failed << " failed\n";
  // The reverse check: a listed case that no longer fails, or is gone from the data, fails the
  // test until its entry is removed.
  for (const auto& k : kKnownFailures) {
    if (*k.key) {
      EXPECT_TRUE(failing.count(k.key)) << "known failure now passes: " << k.key;
    }
  }
}

}  // namespace
}  // namespace mirel::net
