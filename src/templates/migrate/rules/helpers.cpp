/*
 * Text and attribute helpers shared by the rules. One group scans template text, and there SkipEnd
 * lets SplitDelimited and LegacyOperator step over ${ } spans and quoted sections as units. The
 * other group recognises directive attributes in their short and data- forms and builds new names
 * and expressions. Functions returning strings create new ones, while Directives returns pointers
 * into the element.
 */
#include "templates/migrate/rules/helpers.h"

#include "base/text.h"

namespace quolm::templates::migrate::rules {

namespace {

// The end (one past) of the quoted section opening at `start`; npos when unterminated.
size_t QuoteEnd(std::string_view s, size_t start) {
  char quote = s[start];
  for (size_t i = start + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // A backslash hides the next character, so an escaped quote does not close the section.
      ++i;
    } else if (s[i] == quote) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end (one past the "}") of the ${ span opening at `start`; npos when unterminated.
size_t SpanEnd(std::string_view s, size_t start) {
  // Starts behind the two characters of "${".
  for (size_t i = start + 2; i < s.size(); ++i) {
    if (s[i] == '\'' || s[i] == '"') {
      i = QuoteEnd(s, i);
      if (i == std::string_view::npos) return i;
      // QuoteEnd gives the position after the quote, and the loop's own increment would skip one
      // more. In `${ "}" }` the quoted brace is passed over this way and the span ends at 8, after
      // the last brace.
      --i;
    } else if (s[i] == '}') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the span or quoted section at `i`, `i` itself when neither starts there.
size_t SkipEnd(std::string_view s, size_t i) {
  if (s.compare(i, 2, "${") == 0) return SpanEnd(s, i);
  if (s[i] == '\'' || s[i] == '"') return QuoteEnd(s, i);
  return i;
}

}  // namespace

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
}

// Changes only A to Z, independent of the locale; other bytes stay as they are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

std::string Literal(std::string_view text) { return base::Quote(text); }

// Splits at every delimiter, even inside quotes, and keeps empty pieces: "a,,b" gives "a", "" and
// "b", and empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, char delimiter) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(delimiter, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Unlike Split, leaves delimiters in spans and quotes alone, trims the pieces and drops empty
// ones. With a comma, `a, "b,c", ` gives `a` and `"b,c"`.
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    size_t end = SkipEnd(text, i);
    // An unterminated span or quote takes the rest of the text into the current piece, as there is
    // no telling where it ends.
    if (end == std::string_view::npos) {
      current.append(text.substr(i));
      break;
    }
    if (end != i) {
      current.append(text.substr(i, end - i));
      i = end;
    } else if (text[i] == delimiter) {
      pieces.push_back(std::move(current));
      current.clear();
      ++i;
    } else {
      current.push_back(text[i++]);
    }
  }
  pieces.push_back(std::move(current));
  std::vector<std::string> out;
  for (const std::string& p : pieces) {
    if (std::string t = Trim(p); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Returns the position and text of the first operator outside spans and quotes: "a == b" gives 2
// and "==". An unterminated section ends the search with no result.
std::optional<std::pair<size_t, std::string>> LegacyOperator(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t end = SkipEnd(text, i);
    if (end == std::string_view::npos) return std::nullopt;
    if (end != i) {
      i = end;
      continue;
    }
    for (std::string_view op : {"==", "!=", "~="}) {
      if (text.compare(i, 2, op) == 0) return std::make_pair(i, std::string(op));
    }
    ++i;
  }
  return std::nullopt;
}

// Searches the whole text, so an operator inside quotes or a span counts here, though
// LegacyOperator passes over it.
bool HasComparison(std::string_view text) {
  return text.find("==") != std::string_view::npos || text.find("!=") != std::string_view::npos ||
         text.find("~=") != std::string_view::npos;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// For the base "attr" this accepts qm-attr and data-qm-attr in any letter case.
bool IsDirective(const Attribute& attribute, std::string_view base) {
  std::string name = Lower(attribute.key);
  std::string short_form = "qm-" + std::string(base);
  return name == short_form || name == "data-" + short_form;
}

// Carries the form of the old name over to the new one: "data-qm-attr" with the base "apply" gives
// "data-qm-apply", and a name without the prefix gives "qm-apply".
std::string DirectiveName(std::string_view legacy_name, std::string_view base) {
  bool data_form = Lower(legacy_name).rfind("data-", 0) == 0;
  return (data_form ? "data-qm-" : "qm-") + std::string(base);
}

// The pointers lead into the element's own attribute list and must not be used after that list is
// changed.
std::vector<const Attribute*> Directives(const Node& element, std::string_view base) {
  std::vector<const Attribute*> out;
  for (const Attribute& a : element.attributes()) {
    if (IsDirective(a, base)) out.push_back(&a);
  }
  return out;
}

// Any of the four marker names is enough, so a second call adds nothing.
void EnsureApplyMarker(Node& element, std::string_view legacy_name) {
  for (const Attribute& a : element.attributes()) {
    std::string name = Lower(a.key);
    if (name == "qm-apply" || name == "data-qm-apply" || name == "quolm-template" ||
        name == "data-quolm-template") {
      return;
    }
  }
  element.mutable_attributes().push_back(Attribute{"", DirectiveName(legacy_name, "apply"), ""});
}

// The fallback is quoted and put last. The key "title" gives "${ title, " plus the quoted fallback
// and " }"; with markdown the same list is wrapped in "markdown(" and ")". Without keys only the
// fallback remains.
std::string OutputExpression(const std::vector<std::string>& keys, std::string_view fallback,
                             bool markdown) {
  std::vector<std::string> parts = keys;
  parts.push_back(Literal(fallback));
  std::string inner = Join(parts, ", ");
  return "${ " + (markdown ? "markdown(" + inner + ")" : inner) + " }";
}

}  // namespace quolm::templates::migrate::rules
