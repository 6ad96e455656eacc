/*
 * Compiles a URL pattern into eight component matchers and runs them against URLs. Creation turns
 * a constructor string or an init struct into eight pattern strings, fills the gaps with "*" and
 * compiles each one; the protocol goes before the pathname, whose rules depend on it. Matching
 * puts the input's components into an array in the same order and requires every component to
 * match. test() can use cheap string comparisons for simple patterns, while exec() runs the
 * regular expressions to collect groups. Input that can't be parsed as a URL counts as no match,
 * not as an error.
 */
#include "net/url_pattern.hpp"

#include "net/url_internal.hpp"
#include "net/url_pattern_internal.hpp"

namespace mirel::net {

using namespace detail;

namespace detail {

namespace {

// ECMAScript's "." does not match line terminators, so "*" does not match across them either.
bool has_line_terminator(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') return true;
    // The bytes E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029, which ECMAScript
    // also treats as line terminators. The bound on i keeps both lookahead bytes inside the view.
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
        (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Parses the pattern into parts, with encode supplied to canonicalise its text, then derives both
// the regular expression and the normalised pattern string from those parts. The kind chosen at
// the end must accept the same inputs as the expression, or test() and exec() would disagree.
Result<std::shared_ptr<const CompiledComponent>> compile_component(std::string_view input,
                                                                   EncodingCallback encode,
                                                                   const PatternOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return fail(parts.error().message);
  auto generated = generate_regexp(*parts, options);
  auto regex = Regex::compile(generated.regexp, options.ignore_case);
  if (!regex) return fail(regex.error().message);
  auto c = std::make_shared<CompiledComponent>();
  c->pattern_string = generate_pattern_string(*parts, options);
  c->regex = std::move(*regex);
  c->group_names = std::move(generated.names);
  c->empty_is_unset = std::move(generated.empty_is_unset);
  bool all_fixed = true;
  for (const Part& p : *parts) {
    if (p.type == PartType::kRegexp) c->has_regexp_groups = true;
    if (p.type != PartType::kFixedText || p.modifier != PartModifier::kNone) all_fixed = false;
  }
  // Shortcuts for the two commonest shapes; exec() still runs the expression for its groups.
  const auto& ps = *parts;
  // A prefix or suffix on the wildcard would be text the input has to contain, so only a bare "*"
  // qualifies.
  if (ps.size() == 1 && ps[0].type == PartType::kFullWildcard &&
      ps[0].modifier == PartModifier::kNone && ps[0].prefix.empty() && ps[0].suffix.empty()) {
    c->kind = CompiledComponent::Kind::kAnything;
  } else if (all_fixed && !options.ignore_case) {
    // An empty part list also lands here and leaves exact empty, so the component matches only
    // empty input. Patterns that ignore case are kept out because matches() compares bytes.
    c->kind = CompiledComponent::Kind::kExact;
    for (const Part& p : ps) c->exact += p.value;
  } else if (ps.size() == 2 && !options.ignore_case) {
    // A wildcard beside one fixed text becomes a suffix or prefix test: ".com" after a bare star
    // gives kSuffix with exact set to ".com".
    auto bare_star = [](const Part& p) {
      return p.type == PartType::kFullWildcard && p.modifier == PartModifier::kNone &&
             p.prefix.empty() && p.suffix.empty();
    };
    auto plain = [](const Part& p) {
      return p.type == PartType::kFixedText && p.modifier == PartModifier::kNone;
    };
    if (bare_star(ps[0]) && plain(ps[1])) {
      c->kind = CompiledComponent::Kind::kSuffix;
      c->exact = ps[1].value;
    } else if (plain(ps[0]) && bare_star(ps[1])) {
      c->kind = CompiledComponent::Kind::kPrefix;
      c->exact = ps[0].value;
    }
  }
  return std::shared_ptr<const CompiledComponent>(std::move(c));
}

// Answers without capturing groups. Wherever a star stands in for the expression, the text it
// covers must still be free of line terminators.
bool CompiledComponent::matches(std::string_view input) const {
  switch (kind) {
    case Kind::kAnything:
      return !has_line_terminator(input);
    case Kind::kExact:
      return input == exact;
    case Kind::kPrefix:
      return input.starts_with(exact) && !has_line_terminator(input.substr(exact.size()));
    case Kind::kSuffix:
      // ends_with() has to come first, since it guarantees that the subtraction can't wrap. For
      // "a.com" and the suffix ".com", the star covers 5 - 4 = 1 character, "a".
      return input.ends_with(exact) &&
             !has_line_terminator(input.substr(0, input.size() - exact.size()));
    case Kind::kRegex:
      break;
  }
  return regex->match(input, nullptr);
}

// Tries the compiled protocol on each special scheme, so a pattern such as "http{s}?" counts as
// special although its text is not itself a scheme name.
bool protocol_component_matches_special_scheme(const CompiledComponent& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.regex->match(scheme, nullptr)) return true;
  }
  return false;
}

}  // namespace detail

namespace {

// These values index components_, ComponentValues and the result array in run_exec(), so all of
// them must keep this order.
enum Component { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

// Holds views only: the Url or UrlPatternInit they were taken from must outlive it.
struct ComponentValues {
  std::string_view values[8];
};

// Takes scheme(), query() and fragment() and not protocol(), search() and hash(), because
// component patterns are matched without the ":", "?" and "#" delimiters.
ComponentValues values_of(const Url& url) {
  return ComponentValues{{url.scheme(), url.username(), url.password(), url.hostname(), url.port(),
                          url.pathname(), url.query(), url.fragment()}};
}

ComponentValues values_of(const UrlPatternInit& init) {
  auto v = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : ""; };
  return ComponentValues{{v(init.protocol), v(init.username), v(init.password), v(init.hostname),
                          v(init.port), v(init.pathname), v(init.search), v(init.hash)}};
}

// Recognises an opening bracket that is bare, inside a group as "{[", or escaped as "\[". Such a
// hostname needs the IPv6 canonicaliser, because the ordinary one rejects a colon outside
// brackets.
bool hostname_is_ipv6(std::string_view s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

}  // namespace

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  auto init = parse_constructor_string(pattern);
  if (!init) return fail(init.error().message);
  if (!base_url && !init->protocol) {
    return fail("relative URL pattern without a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

// Processes the init, defaults what is missing and compiles in two passes. The first failure ends
// creation, so no partly filled pattern is returned.
Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  auto processed = process_init(init, InitType::kPattern);
  if (!processed) return fail(processed.error().message);
  UrlPatternInit& p = *processed;
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                  &p.search, &p.hash}) {
    // A component that neither the init nor the base URL supplied matches anything. One that is
    // present but empty stays empty and matches only empty input.
    if (!*f) *f = "*";
  }
  // URLs omit their scheme's default port, so "443" with "https" has to become an empty port
  // pattern to match them. The protocol must be a literal scheme name for this; "http{s}?" leaves
  // the port as written.
  if (is_special_scheme(*p.protocol) && *p.port == std::to_string(default_port(*p.protocol))) {
    p.port = "";
  }
  UrlPattern result;
  const PatternOptions defaults{};
  // With "." as the delimiter, a named group in a hostname stays within one label.
  const PatternOptions hostname_options{U'.', 0, false};
  struct Step {
    int index;
    const std::string* value;
    EncodingCallback encode;
    const PatternOptions* options;
  };
  // The steps point into p, so the processed init must stay alive and unmoved until both loops are
  // done. options.ignore_case isn't passed to these five components.
  const Step first[] = {
      {kProtocol, &*p.protocol, canonicalize_protocol, &defaults},
      {kUsername, &*p.username, canonicalize_username, &defaults},
      {kPassword, &*p.password, canonicalize_password, &defaults},
      {kHostname, &*p.hostname,
       hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
       &hostname_options},
      {kPort, &*p.port, canonicalize_port, &defaults},
  };
  for (const Step& s : first) {
    auto c = compile_component(*s.value, s.encode, *s.options);
    if (!c) return fail(c.error().message);
    result.components_[s.index] = std::move(*c);
  }
  const PatternOptions compile_options{0, 0, options.ignore_case};
  const PatternOptions path_options{U'/', U'/', options.ignore_case};
  // This reads the compiled protocol, which is why the remaining components wait for a second
  // pass.
  const bool special = protocol_component_matches_special_scheme(*result.components_[kProtocol]);
  const Step rest[] = {
      {kPathname, &*p.pathname, special ? canonicalize_pathname : canonicalize_opaque_pathname,
       special ? &path_options : &compile_options},
      {kSearch, &*p.search, canonicalize_search, &compile_options},
      {kHash, &*p.hash, canonicalize_hash, &compile_options},
  };
  for (const Step& s : rest) {
    auto c = compile_component(*s.value, s.encode, *s.options);
    if (!c) return fail(c.error().message);
    result.components_[s.index] = std::move(*c);
  }
  return result;
}

// Stops at the first component that doesn't match.
bool UrlPattern::test(const Url& url) const {
  const ComponentValues v = values_of(url);
  for (int i = 0; i < kComponents; ++i) {
    if (!components_[i]->matches(v.values[i])) return false;
  }
  return true;
}

Result<bool> UrlPattern::test(std::string_view input,
                              std::optional<std::string_view> base_url) const {
  std::optional<Url> base;
  if (base_url) {
    auto parsed = Url::parse(*base_url);
    if (!parsed) return false;
    base = std::move(*parsed);
  }
  // base stays in scope for the whole call, so the pointer handed to the parser remains valid.
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return false;
  return test(*url);
}

// kUrl processing canonicalises the values and turns absent ones into empty strings, so a missing
// component matches only patterns that accept empty text.
Result<bool> UrlPattern::test(const UrlPatternInit& input) const {
  auto processed = process_init(input, InitType::kUrl);
  if (!processed) return false;
  const ComponentValues v = values_of(*processed);
  for (int i = 0; i < kComponents; ++i) {
    if (!components_[i]->matches(v.values[i])) return false;
  }
  return true;
}

namespace {

// Matches the components in order and gives up at the first failure. Each success records the
// matched input and its named groups.
std::optional<UrlPatternResult> run_exec(
    const std::shared_ptr<const CompiledComponent> (&components)[8], const ComponentValues& v,
    std::vector<UrlPatternInput> inputs) {
  UrlPatternResult result;
  result.inputs = std::move(inputs);
  UrlPatternComponentResult* out[8] = {&result.protocol, &result.username, &result.password,
                                       &result.hostname, &result.port,     &result.pathname,
                                       &result.search,   &result.hash};
  std::vector<std::optional<std::string>> groups;
  for (int i = 0; i < 8; ++i) {
    const CompiledComponent& c = *components[i];
    // matches() would be quicker for simple kinds but yields no groups, so the expression is
    // always run here.
    if (!c.regex->match(v.values[i], &groups)) return std::nullopt;
    out[i]->input = std::string(v.values[i]);
    for (std::size_t g = 0; g < groups.size() && g < c.group_names.size(); ++g) {
      // A group flagged in empty_is_unset reports nullopt when it captured an empty string. The
      // other groups keep the empty string.
      if (c.empty_is_unset[g] && groups[g] && groups[g]->empty()) groups[g].reset();
      out[i]->groups[c.group_names[g]] = std::move(groups[g]);
    }
  }
  return result;
}

}  // namespace

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const Url& url) const {
  return run_exec(components_, values_of(url), {std::string(url.href())});
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    std::string_view input, std::optional<std::string_view> base_url) const {
  std::vector<UrlPatternInput> inputs{std::string(input)};
  std::optional<Url> base;
  if (base_url) {
    // The base URL text is recorded as given, before parsing, so the result shows the caller's own
    // spelling.
    inputs.emplace_back(std::string(*base_url));
    auto parsed = Url::parse(*base_url);
    if (!parsed) return std::optional<UrlPatternResult>();
    base = std::move(*parsed);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return std::optional<UrlPatternResult>();
  return run_exec(components_, values_of(*url), std::move(inputs));
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInit& input) const {
  auto processed = process_init(input, InitType::kUrl);
  if (!processed) return std::optional<UrlPatternResult>();
  return run_exec(components_, values_of(*processed), {input});
}

const std::string& UrlPattern::protocol() const {
  return components_[kProtocol]->pattern_string;
}
const std::string& UrlPattern::username() const {
  return components_[kUsername]->pattern_string;
}
const std::string& UrlPattern::password() const {
  return components_[kPassword]->pattern_string;
}
const std::string& UrlPattern::hostname() const {
  return components_[kHostname]->pattern_string;
}
const std::string& UrlPattern::port() const {
  return components_[kPort]->pattern_string;
}
const std::string& UrlPattern::pathname() const {
  return components_[kPathname]->pattern_string;
}
const std::string& UrlPattern::search() const {
  return components_[kSearch]->pattern_string;
}
const std::string& UrlPattern::hash() const {
  return components_[kHash]->pattern_string;
}

bool UrlPattern::has_regexp_groups() const {
  for (const auto& c : components_) {
    if (c->has_regexp_groups) return true;
  }
  return false;
}

}  // namespace mirel::net
