// ECMAScript regular expressions (as URL Pattern writes them, with the "v" flag) run on PCRE2.
// The translation keeps ECMAScript's meaning where the two engines differ: "." stops at line
// terminators only, "\s" is ECMAScript's white space, "\v" is a character, "$" matches only at
// the very end, set operations in classes become lookarounds, and syntax that ECMAScript rejects
// in this mode is rejected here too. Two differences remain, both refusing rather than
// misreading a pattern: PCRE2 accepts only fixed-length lookbehind, and quantifier bounds above
// 65535.
#include <fmt/format.h>

#include <algorithm>

#include "net/url_internal.hpp"
#include "net/url_pattern_internal.hpp"

namespace mirel::net::detail {
namespace {

// Kept without brackets, because \s adds these items to a larger class and \S wraps them in
// [^...]. PCRE2's own \s differs: it leaves out U+FEFF and, with Unicode properties on, takes in
// U+0085.
constexpr std::string_view kWhiteSpace =
    "\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}\\x{feff}";
// Matches one character of any kind, line terminators included, whatever the dot options are.
constexpr std::string_view kAnyChar = "[\\s\\S]";

// U+2028 becomes \x{2028}. Literals inside a class go out in this form, so none can act as PCRE2
// class syntax; values above 0xff need the text to be compiled in UTF mode.
std::string hex_escape(char32_t c) {
  return fmt::format("\\x{{{:x}}}", static_cast<unsigned>(c));
}

bool is_syntax_char(char c) {
  return std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos;
}

// One class operand or the whole class, as PCRE2 text matching one character (or a string).
struct ClassSet {
  std::string items;              // PCRE2 class items, to go between brackets
  std::vector<std::string> alts;  // alternatives that do not fit in brackets
  bool strings = false;           // may match strings longer than one character

  // A group is built only when something does not fit in brackets. Items alone give [items], and
  // an empty class gives (?!), which never matches. With both, as in [\Sa], the result is
  // (?:[^...]|[\x{61}]).
  std::string expr() const {
    if (alts.empty()) return items.empty() ? "(?!)" : "[" + items + "]";
    std::string out = "(?:";
    std::vector<std::string> sorted = alts;
    // Alternation takes the first branch that fits, so longer ones go first: [\q{ab|abc}] becomes
    // (?:\x{61}\x{62}\x{63}|\x{61}\x{62}), and abc is not cut short at ab. The length compared is
    // that of the translated text.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    for (const auto& a : sorted) out += a + "|";
    if (!items.empty()) {
      out += "[" + items + "]";
    } else {
      // The last separator has to go, or the group would gain an empty branch.
      out.pop_back();
    }
    return out + ")";
  }
};

// Walks the pattern once from left to right. run handles the outer syntax; the helpers read one
// construct at i_, append to out_ or fill a ClassSet, and move i_ past it. A construct that fails
// ends the whole translation, so i_ and out_ mean nothing afterwards. The object only views the
// pattern, which must outlive it, and serves for one run because out_ is moved out.
class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  Result<std::string> run() {
    std::vector<bool> groups;  // per open group: quantifiable after it closes
    bool atom = false;         // the last item can take a quantifier
    while (i_ < in_.size()) {
      const char c = in_[i_];
      switch (c) {
        case '\\': {
          ++i_;
          bool assertion = false;
          if (!atom_escape(assertion)) return error();
          // \b and \B match a position, so a quantifier after them is refused.
          atom = !assertion;
          break;
        }
        case '[': {
          ++i_;
          ClassSet set;
          bool negated = false;
          if (!class_body(set, negated)) return error();
          // A complement is taken one character at a time, so a class that may match longer
          // strings, such as [^\q{ab}], has none.
          if (negated && set.strings) return error();
          out_ += negated ? negate(set) : set.expr();
          atom = true;
          break;
        }
        case '(': {
          ++i_;
          // Only the forms listed here pass, so PCRE2 extensions such as (?i) are refused instead
          // of taking effect.
          if (peek(0) == '?') {
            if (peek(1) == ':') {
              out_ += "(?:";
              i_ += 2;
              groups.push_back(true);
            } else if (peek(1) == '=' || peek(1) == '!') {
              // i_ is already past the parenthesis, so the copy starts one back. The false pushed
              // below makes (?=a)* an error.
              out_ += in_.substr(i_ - 1, 3);
              i_ += 2;
              groups.push_back(false);
            } else if (peek(1) == '<' && (peek(2) == '=' || peek(2) == '!')) {
              out_ += in_.substr(i_ - 1, 4);
              i_ += 3;
              groups.push_back(false);
            } else if (peek(1) == '<') {
              i_ += 2;
              std::string name;
              if (!group_name(name)) return error();
              out_ += "(?<" + name + ">";
              groups.push_back(true);
            } else {
              return error();
            }
          } else {
            out_ += "(";
            groups.push_back(true);
          }
          // A group cannot start with a quantifier; this also stops PCRE2 verbs such as (*ACCEPT).
          atom = false;
          break;
        }
        case ')':
          if (groups.empty()) return error();
          out_ += ")";
          // The kind of the closed group counts, not its last item: (a*)+ passes although a*+ does
          // not.
          atom = groups.back();
          groups.pop_back();
          ++i_;
          break;
        case '|':
          out_ += "|";
          atom = false;
          ++i_;
          break;
        case '^':
        case '$':
          // Copied as it is, so $ keeps its meaning only if the text is compiled with
          // PCRE2_DOLLAR_ENDONLY and without multiline mode.
          out_ += c;
          atom = false;
          ++i_;
          break;
        case '.':
          out_ += "[^\\n\\r\\x{2028}\\x{2029}]";
          atom = true;
          ++i_;
          break;
        case '*':
        case '+':
        case '?':
          if (!atom) return error();
          out_ += c;
          ++i_;
          lazy();
          // A second quantifier is refused; PCRE2 would read a*+ as possessive, which ECMAScript
          // does not have.
          atom = false;
          break;
        case '{': {
          if (!atom || !braced_quantifier()) return error();
          lazy();
          atom = false;
          break;
        }
        case '}':
        case ']':
          // Outside a class both must be escaped in this mode, while PCRE2 would take them
          // literally.
          return error();
        default: {
          std::size_t len = 0;
          // The whole UTF-8 sequence is one item. The loop advances by len and so relies on it
          // being at least 1.
          utf8_sequence(in_.substr(i_), len);
          out_ += in_.substr(i_, len);
          i_ += len;
          atom = true;
          break;
        }
      }
    }
    if (!groups.empty()) return error();
    return std::move(out_);
  }

 private:
  std::unexpected<Error> error() const {
    return fail(fmt::format("invalid regular expression: /{}/v", in_));
  }
  // Gives NUL past the end, so callers can look ahead without a bounds check.
  char peek(std::size_t k) const { return i_ + k < in_.size() ? in_[i_ + k] : '\0'; }

  void lazy() {
    if (peek(0) == '?') {
      out_ += '?';
      ++i_;
    }
  }

  bool digits(std::string& out) {
    while (i_ < in_.size() && is_ascii_digit(static_cast<unsigned char>(in_[i_]))) out += in_[i_++];
    return !out.empty();
  }

  // Takes {2}, {2,} and {2,5}; {,5} fails for want of a lower bound. The digits go out as written,
  // so a bound too large for PCRE2 is left for its compiler to refuse.
  bool braced_quantifier() {
    const std::size_t start = i_;
    ++i_;
    std::string low, high;
    if (!digits(low)) return false;
    bool comma = false;
    if (peek(0) == ',') {
      comma = true;
      ++i_;
      digits(high);
    }
    if (peek(0) != '}') {
      i_ = start;
      return false;
    }
    ++i_;
    if (!high.empty()) {
      // Compare as numbers of any length: without leading zeros, longer is larger.
      auto strip = [](const std::string& t) {
        const std::size_t nz = t.find_first_not_of('0');
        return nz == std::string::npos ? std::string("0") : t.substr(nz);
      };
      const std::string l = strip(low), h = strip(high);
      // {007,12} compares 7 with 12 and passes, {12,007} fails by length and {5,3} by text order.
      if (h.size() < l.size() || (h.size() == l.size() && h < l)) return false;
    }
    out_ += "{" + low + (comma ? "," + high : "") + "}";
    return true;
  }

  // Starts after the opening angle bracket, for a group's definition and for \k alike. The first
  // code point has a rule of its own, and an empty name fails.
  bool group_name(std::string& name) {
    const std::size_t close = in_.find('>', i_);
    if (close == std::string_view::npos || close == i_) return false;
    name = std::string(in_.substr(i_, close - i_));
    const std::u32string cps = to_u32(name);
    for (std::size_t k = 0; k < cps.size(); ++k) {
      if (!is_valid_name_code_point(cps[k], k == 0)) return false;
    }
    i_ = close + 1;
    return true;
  }

  bool hex_digits(std::size_t count, char32_t& value) {
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char h = peek(k);
      if (!is_ascii_hex(static_cast<unsigned char>(h))) return false;
      value = value * 16 + static_cast<char32_t>(hex_value(static_cast<unsigned char>(h)));
    }
    // Moves only once every digit has been read, so a failed try leaves i_ in place.
    i_ += count;
    return true;
  }

  // After "\u": four hex digits (a surrogate pair joins) or a braced code point.
  bool unicode_escape(char32_t& cp) {
    if (peek(0) == '{') {
      ++i_;
      cp = 0;
      std::size_t n = 0;
      while (is_ascii_hex(static_cast<unsigned char>(peek(0)))) {
        cp = cp * 16 + static_cast<char32_t>(hex_value(static_cast<unsigned char>(in_[i_])));
        // Testing after each digit rules out overflow however long the escape is: cp never gets
        // above 0x10fffff.
        if (cp > 0x10ffff) return false;
        ++i_;
        ++n;
      }
      if (n == 0 || peek(0) != '}') return false;
      ++i_;
    } else if (!hex_digits(4, cp)) {
      return false;
    }
    if (cp >= 0xd800 && cp <= 0xdbff && peek(0) == '\\' && peek(1) == 'u') {
      const std::size_t save = i_;
      i_ += 2;
      char32_t low = 0;
      if (hex_digits(4, low) && low >= 0xdc00 && low <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        return true;
      }
      i_ = save;
    }
    // A lone surrogate can never occur in UTF-8 text.
    return !(cp >= 0xd800 && cp <= 0xdfff);
  }

  // A character escape after "\" (i_ at the letter): f n r t v cX 0 xHH uHHHH u{H} and the
  // syntax characters. `in_class` also allows the class-only reserved punctuators and \b.
  bool character_escape(char32_t& cp, bool in_class) {
    const char c = peek(0);
    switch (c) {
      case 'f':
        cp = 0x0c;
        ++i_;
        return true;
      case 'n':
        cp = 0x0a;
        ++i_;
        return true;
      case 'r':
        cp = 0x0d;
        ++i_;
        return true;
      case 't':
        cp = 0x09;
        ++i_;
        return true;
      case 'v':
        cp = 0x0b;
        ++i_;
        return true;
      case 'c':
        if (!is_ascii_alpha(static_cast<unsigned char>(peek(1)))) return false;
        // Both cases of a letter give the same control character: J is 74, j is 106, and each
        // leaves 10, a line feed.
        cp = static_cast<char32_t>(peek(1) % 32);
        i_ += 2;
        return true;
      case '0':
        // A digit after \0 would make an octal escape, which this mode does not have.
        if (is_ascii_digit(static_cast<unsigned char>(peek(1)))) return false;
        cp = 0;
        ++i_;
        return true;
      case 'x':
        ++i_;
        return hex_digits(2, cp);
      case 'u':
        ++i_;
        return unicode_escape(cp);
      default:
        break;
    }
    // Other letters fall through and fail: \a and \e are errors here although PCRE2 gives both a
    // meaning.
    if (is_syntax_char(c)) {
      cp = static_cast<unsigned char>(c);
      ++i_;
      return true;
    }
    if (in_class) {
      if (c == 'b') {
        cp = 0x08;
        ++i_;
        return true;
      }
      if (std::string_view("&-!#%,:;<=>@`~").find(c) != std::string_view::npos && c != '\0') {
        cp = static_cast<unsigned char>(c);
        ++i_;
        return true;
      }
    }
    return false;
  }

  // \p{...} / \P{...}, i_ after the letter.
  bool property(std::string& out, bool negated) {
    if (peek(0) != '{') return false;
    const std::size_t close = in_.find('}', i_);
    if (close == std::string_view::npos || close == i_ + 1) return false;
    std::string body(in_.substr(i_ + 1, close - i_ - 1));
    for (char ch : body) {
      // This keeps out PCRE2's looser spellings, such as \p{^Lu} or names with spaces.
      if (!(is_ascii_alpha(static_cast<unsigned char>(ch)) ||
            is_ascii_digit(static_cast<unsigned char>(ch)) || ch == '_' || ch == '=')) {
        return false;
      }
    }
    const std::size_t eq = body.find('=');
    if (eq != std::string::npos) {
      // gc=Lu becomes \p{Lu} and Script=Greek becomes \p{sc:Greek}. A body without = goes through
      // unchanged, for PCRE2 to judge.
      const std::string key = body.substr(0, eq), value = body.substr(eq + 1);
      if (key == "General_Category" || key == "gc") {
        body = value;
      } else if (key == "Script" || key == "sc") {
        body = "sc:" + value;
      } else if (key == "Script_Extensions" || key == "scx") {
        body = "scx:" + value;
      } else {
        return false;
      }
    }
    out = std::string(negated ? "\\P{" : "\\p{") + body + "}";
    i_ = close + 1;
    return true;
  }

  // Character class escapes (d D w W s S p P) as a ClassSet; i_ at the letter.
  bool class_escape(ClassSet& set) {
    const char c = peek(0);
    switch (c) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
        set.items += std::string("\\") + c;
        ++i_;
        return true;
      case 's':
        set.items += kWhiteSpace;
        ++i_;
        return true;
      case 'S':
        // A negated set cannot share brackets with other items, so it becomes an alternative of
        // its own.
        set.alts.push_back("[^" + std::string(kWhiteSpace) + "]");
        ++i_;
        return true;
      case 'p':
      case 'P': {
        ++i_;
        std::string prop;
        if (!property(prop, c == 'P')) return false;
        set.items += prop;
        return true;
      }
      default:
        return false;
    }
  }

  // Starts after the backslash. assertion is only ever set to true here, so the caller must pass
  // it in as false.
  bool atom_escape(bool& assertion) {
    const char c = peek(0);
    if (c == '\0') return false;
    if (c == 'b' || c == 'B') {
      out_ += std::string("\\") + c;
      ++i_;
      assertion = true;
      return true;
    }
    if (c >= '1' && c <= '9') {
      std::string number;
      digits(number);
      // The braces keep this a group reference; PCRE2 may read a plain \10 as an octal character.
      out_ += "\\g{" + number + "}";
      return true;
    }
    if (c == 'k') {
      ++i_;
      if (peek(0) != '<') return false;
      ++i_;
      std::string name;
      if (!group_name(name)) return false;
      out_ += "\\k<" + name + ">";
      return true;
    }
    ClassSet set;
    if (std::string_view("dDwWsSpP").find(c) != std::string_view::npos) {
      if (!class_escape(set)) return false;
      out_ += set.expr();
      return true;
    }
    char32_t cp = 0;
    if (!character_escape(cp, false)) return false;
    out_ += hex_escape(cp);
    return true;
  }

  static std::string negate(const ClassSet& set) {
    // [^] has neither items nor alternatives and matches any one character.
    if (set.alts.empty()) return set.items.empty() ? std::string(kAnyChar) : "[^" + set.items + "]";
    // There is no bracket form for alternatives, so a lookahead rules out what the set matches
    // before one character is taken: [^\S] gives (?:(?!(?:[^...]))[\s\S]).
    return "(?:(?!" + set.expr() + ")" + std::string(kAnyChar) + ")";
  }

  static bool is_double_punctuator(char a, char b) {
    return a == b && a != '\0' &&
           std::string_view("&!#$%*+,.:;<=>?@^`~").find(a) != std::string_view::npos;
  }

  // A single class character (not an operand), or false.
  bool class_character(char32_t& cp) {
    const char c = peek(0);
    if (c == '\0') return false;
    if (c == '\\') {
      ++i_;
      return character_escape(cp, true);
    }
    // Doubled punctuation is reserved in this mode: [!] passes and [!!] fails.
    if (is_double_punctuator(c, peek(1))) return false;
    // A bare - is therefore never a literal: it belongs to a range or to --, or it is an error.
    if (std::string_view("()[]{}/-|").find(c) != std::string_view::npos) return false;
    std::size_t len = 0;
    utf8_sequence(in_.substr(i_), len);
    const std::u32string cps = to_u32(in_.substr(i_, len));
    cp = cps.empty() ? U'\uFFFD' : cps[0];
    i_ += len;
    return true;
  }

  // One operand (nested class, \q{...}, class escape or character) or, when `allow_range`, a
  // range; `range` tells whether it was one.
  bool operand(ClassSet& set, bool allow_range, bool& range) {
    range = false;
    if (peek(0) == '[') {
      ++i_;
      ClassSet nested;
      bool negated = false;
      if (!class_body(nested, negated)) return false;
      if (negated) {
        if (nested.strings) return false;
        set.alts.push_back(negate(nested));
      } else {
        // A nested class without ^ is a plain union, so [a[bc]] ends up as three items in one set.
        set.items += nested.items;
        set.alts.insert(set.alts.end(), nested.alts.begin(), nested.alts.end());
        set.strings = set.strings || nested.strings;
      }
      return true;
    }
    if (peek(0) == '\\' && peek(1) == 'q') {
      i_ += 2;
      if (peek(0) != '{') return false;
      ++i_;
      std::string current;
      std::size_t length = 0;
      // Closes one alternative of \q{...}. A single character is an ordinary class item, while an
      // empty or longer text needs alternation and marks the set: \q{a|bc} gives the item \x{61}
      // and the alternative \x{62}\x{63}.
      auto finish = [&] {
        if (length == 1) {
          set.items += current;
        } else {
          set.alts.push_back(length == 0 ? std::string() : current);
          if (length != 1) set.strings = true;
        }
        current.clear();
        length = 0;
      };
      while (true) {
        if (peek(0) == '}') {
          ++i_;
          // The last alternative has no | behind it, so the brace closes it; \q{} adds one empty
          // alternative.
          finish();
          return true;
        }
        if (peek(0) == '|') {
          ++i_;
          finish();
          continue;
        }
        char32_t cp = 0;
        if (!class_character(cp)) return false;
        current += hex_escape(cp);
        ++length;
      }
    }
    if (peek(0) == '\\' && std::string_view("dDwWsSpP").find(peek(1)) != std::string_view::npos &&
        peek(1) != '\0') {
      ++i_;
      return class_escape(set);
    }
    char32_t low = 0;
    if (!class_character(low)) return false;
    // A single - makes a range, while a-- is left for the caller to read as subtraction. Class
    // escapes have returned before this point, so [\d-z] fails.
    if (allow_range && peek(0) == '-' && peek(1) != '-') {
      ++i_;
      char32_t high = 0;
      if (!class_character(high) || high < low) return false;
      set.items += hex_escape(low) + "-" + hex_escape(high);
      range = true;
      return true;
    }
    set.items += hex_escape(low);
    return true;
  }

  // i_ after '['; consumes through the closing ']'.
  bool class_body(ClassSet& set, bool& negated) {
    // Nested classes recurse; bound the depth so that no pattern can exhaust the stack.
    constexpr int kMaxNesting = 64;
    if (++nesting_ > kMaxNesting) return false;
    const bool ok = class_body_inner(set, negated);
    --nesting_;
    return ok;
  }

  // Reads either a chain of one operator, as in [A&&B&&C], or a union of operands and ranges; what
  // follows the first operand decides. set must arrive empty, because the union replaces its
  // content.
  bool class_body_inner(ClassSet& set, bool& negated) {
    negated = false;
    if (peek(0) == '^') {
      negated = true;
      ++i_;
    }
    // [] and [^] end here with an empty set, which expr and negate turn into no character and any
    // character.
    if (peek(0) == ']') {
      ++i_;
      return true;
    }
    ClassSet first;
    bool range = false;
    if (!operand(first, true, range)) return false;
    const bool intersection = peek(0) == '&' && peek(1) == '&';
    const bool subtraction = peek(0) == '-' && peek(1) == '-';
    if (intersection || subtraction) {
      if (range) return false;  // a range cannot be an operand of && or --
      std::vector<ClassSet> operands{first};
      while ((intersection && peek(0) == '&' && peek(1) == '&') ||
             (subtraction && peek(0) == '-' && peek(1) == '-')) {
        i_ += 2;
        // Refuses a third &, as in [a&&&b].
        if (intersection && peek(0) == '&') return false;
        ClassSet next;
        if (!operand(next, false, range)) return false;
        operands.push_back(std::move(next));
      }
      // One operator holds for the whole class, so [a&&b--c] and [a&&bc] fail here; mixing takes
      // nesting, as in [[a&&b]--c].
      if (peek(0) != ']') return false;
      ++i_;
      std::string expr = "(?:";
      if (intersection) {
        // The lookaheads test the position without moving, and the last operand takes the
        // character: [\w&&\d] gives (?:(?=[\w])[\d]).
        for (std::size_t k = 0; k + 1 < operands.size(); ++k) {
          expr += "(?=" + operands[k].expr() + ")";
        }
        expr += operands.back().expr();
        set.strings = operands.back().strings;
      } else {
        // The first operand takes the character and the others forbid it: [\w--\d] gives
        // (?:(?![\d])[\w]).
        for (std::size_t k = 1; k < operands.size(); ++k) {
          expr += "(?!" + operands[k].expr() + ")";
        }
        expr += operands[0].expr();
        // Subtraction only takes away, so strings can come from the first operand alone.
        set.strings = operands[0].strings;
      }
      set.alts.push_back(expr + ")");
      return true;
    }
    // Later operands are added to this same set, which forms the union.
    set = std::move(first);
    while (peek(0) != ']') {
      if (peek(0) == '\0' && i_ >= in_.size()) return false;
      // An operator after more than one operand, as in [ab&&c], is an error.
      if ((peek(0) == '&' && peek(1) == '&') || (peek(0) == '-' && peek(1) == '-')) return false;
      if (!operand(set, true, range)) return false;
    }
    ++i_;
    return true;
  }

  std::string_view in_;
  std::size_t i_ = 0;
  int nesting_ = 0;
  std::string out_;
};

}  // namespace

// Text that passes can still be refused by PCRE2, for example for an unknown property name or a
// reference to a group that does not exist.
Result<std::string> translate_ecmascript_regexp(std::string_view pattern) {
  return Translator(pattern).run();
}

}  // namespace mirel::net::detail
