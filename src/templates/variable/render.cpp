/*
 * Turns a source with variables into text, or one typed variable into a raw value, by reading
 * template data and calling functions from tables. RenderString parses the source and, segment by
 * segment, appends the literal text and then the value that Evaluate finds, by walking a fallback
 * chain or calling a function. A missing value is replaced by the CSS fallback if there is one,
 * and otherwise ends the render with an error that carries hints. RenderNodes builds on
 * RenderString, while ResolveValue scans and parses for itself and shares only the fallback chain.
 */
#include "templates/variable/render.h"

#include "base/html_escape.h"
#include "base/text.h"
#include "data/json.h"
#include "document/parse.h"
#include "templates/variable/suggest.h"

namespace quolm::templates::variable {

using base::Error;
using base::Quote;
using data::Value;

// A single instance, which MissingValueError wraps as the cause, so the error keeps one identity
// however its message varies.
const Error& ErrMissingValue() {
  static const Error e = Error::New("a template variable didn't return a value");
  return e;
}

Error MissingValueError(std::string_view source, std::string_view suggestion,
                        std::string_view owner) {
  std::string message = "a template variable in " + std::string(source) + " didn't return a value";
  if (!suggestion.empty()) message += " (did you mean " + std::string(suggestion) + "?)";
  if (!owner.empty()) message += "\n  " + std::string(owner);
  return Error::Wrapped(std::move(message), ErrMissingValue());
}

// Absence is not emptiness: a list that has an items object but no elements is present, and so are
// "", false and 0. ResolveGet adds its own test for the empty string.
bool IsMissing(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kList:
      return v.AsList().items == nullptr;
    case Value::Kind::kMap:
      return v.AsMap().IsNull();
    case Value::Kind::kAnyKeyMap:
      return v.AsAnyKeyMap().map == nullptr;
    case Value::Kind::kOpaque:
      // A null object counts as missing only when the opaque value is a reference.
      return v.AsOpaque().is_reference && v.AsOpaque().object == nullptr;
    default:
      return false;
  }
}

namespace {

bool IsEmptyString(const Value& v) { return v.IsString() && v.AsString().empty(); }

// The fallback chain: the first literal, or the first key path whose value is neither missing
// nor the empty string.
Value ResolveGet(const Parsed& parsed, const Expression& e, const data::TemplateData& data) {
  // The arguments of all expressions share one array, and this one owns the slice of arg_count
  // entries from first_arg. With a = "" and b null, `${ a, b, "x" }` gives "x". A literal ends the
  // chain even when it is empty, so later arguments are then not read.
  for (uint32_t i = 0; i < e.arg_count; ++i) {
    const Argument& a = parsed.arguments[e.first_arg + i];
    if (a.is_literal) return a.literal;
    Value v = data.Get(a.keypath);
    if (!IsMissing(v) && !IsEmptyString(v)) return v;
  }
  // Null tells the caller that nothing resolved; RenderString then tries the CSS fallback or
  // reports the error.
  return Value();
}

// The first key path of the expression that has a close existing neighbour.
std::string SuggestionFor(const Parsed& parsed, const Expression& e,
                          const data::TemplateData& data) {
  for (uint32_t i = 0; i < e.arg_count; ++i) {
    const Argument& a = parsed.arguments[e.first_arg + i];
    if (a.is_literal) continue;
    if (std::string s = SuggestKeyPath(a.keypath, data); !s.empty()) return s;
  }
  return "";
}

// A listing reads other pages than the one being rendered (the posts of a blog page); when the
// value is missing there, the page to mend is the one read, which the error must name:
// "post is the page /blog/hello/". A page's data is known by its public path.
std::string OwnerOf(const Parsed& parsed, const Expression& e, const data::TemplateData& data) {
  for (uint32_t i = 0; i < e.arg_count; ++i) {
    const Argument& a = parsed.arguments[e.first_arg + i];
    if (a.is_literal) continue;
    // Only the last component is cut off: "post.title" looks up "post", and "post.author.name"
    // looks up "post.author". A parent without a non-empty "path" string is passed over, and the
    // next argument is tried.
    const size_t dot = a.keypath.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view parent = a.keypath.substr(0, dot);
    if (parent == "page") continue;
    const Value owner = data.Get(parent);
    if (!owner.IsMap() || owner.AsMap().IsNull()) continue;
    const Value* path = owner.AsMap().Find("path");
    if (path == nullptr || !path->IsString() || path->AsString().empty()) continue;
    return std::string(parent) + " is the page " + path->AsString();
  }
  return "";
}

base::Result<Value> Call(std::string_view name, const FunctionTables& tables,
                         std::span<const Value> args) {
  const Function* f = tables.Find(name);
  if (f == nullptr) {
    return Error::Wrapped("invalid variable: function " + Quote(name) + " not registered",
                          ErrInvalidVariable());
  }
  auto r = (*f)(args);
  if (!r.ok()) {
    // The function's own error is passed on as the cause, and the new message only puts the
    // function name in front of it.
    return Error::Wrapped(
        "failed invoking variable function " + Quote(name) + ": " + r.error().message(), r.error());
  }
  return r;
}

base::Result<Value> Evaluate(const Parsed& parsed, const Expression& e,
                             const data::TemplateData& data, const FunctionTables& tables) {
  if (e.name == "get") return ResolveGet(parsed, e, data);
  // These two take their arguments as a fallback chain, so the function receives one value, the
  // first that resolves. When none does, the null is returned without a call, so that RenderString
  // sees a missing value instead of the text of null.
  if (e.name == "text" || e.name == "markdown") {
    Value v = ResolveGet(parsed, e, data);
    if (v.IsNull()) return v;
    return Call(e.name, tables, std::span<const Value>(&v, 1));
  }
  std::vector<Value> args;
  args.reserve(e.arg_count);
  for (uint32_t i = 0; i < e.arg_count; ++i) {
    const Argument& a = parsed.arguments[e.first_arg + i];
    // Missing values are passed on too, which keeps each argument in its position and leaves it to
    // the function to handle them.
    args.push_back(a.is_literal ? a.literal : data.Get(a.keypath));
  }
  return Call(e.name, tables, args);
}

Error TooLongError(std::string_view source) {
  return Error::New("the value of " + Quote(source) + " takes more than " +
                    std::to_string(data::kMaxValueTextBytes) + " bytes as text");
}

}  // namespace

base::Result<std::string> RenderString(std::string_view source, const data::TemplateData& data,
                                       int syntax, const FunctionTables& tables) {
  auto parsed = Parse(source, syntax, tables);
  if (!parsed.ok()) return parsed.error();
  std::string out;
  out.reserve(source.size());
  for (const Segment& seg : parsed->segments) {
    out.append(seg.literal);
    if (!seg.has_expression) continue;
    auto v = Evaluate(*parsed, seg.expression, data, tables);
    if (!v.ok()) return v.error();
    Value value = std::move(*v);
    // An empty string returned by a function is not missing, so it renders as nothing and the CSS
    // fallback stays unused. A `get` chain that finds only empty strings yields null and does use
    // it.
    if (IsMissing(value) && seg.expression.has_css_fallback) {
      value = Value(seg.expression.css_fallback);
    }
    if (IsMissing(value))
      return MissingValueError(source, SuggestionFor(*parsed, seg.expression, data),
                               OwnerOf(*parsed, seg.expression, data));
    if (value.IsString()) {
      out.append(value.AsString());
      continue;
    }
    // Measured before encoding, so an oversized value is refused before its JSON is built. Strings
    // have been appended above and are not measured here.
    if (data::TextLongerThan(value, data::kMaxValueTextBytes)) return TooLongError(source);
    auto json = data::EncodeJSON(value);
    if (!json.ok()) {
      return Error::Wrapped(
          "failed encoding variable result from " + Quote(source) + ": " + json.error().message(),
          json.error());
    }
    out.append(*json);
  }
  return out;
}

base::Result<std::vector<document::Node*>> RenderNodes(std::string_view source,
                                                       const data::TemplateData& data,
                                                       document::Node& parent,
                                                       const FunctionTables& tables) {
  auto text = RenderString(source, data, kDefaultSyntax, tables);
  if (!text.ok()) return text.error();
  // Values are substituted before parsing, so markup inside a string value becomes nodes just like
  // markup written in the source.
  return document::ParseFragment(*text, &parent, parent.arena());
}

base::Result<Value> ResolveValue(std::string_view source, const data::TemplateData& data) {
  auto fail = [&](std::string_view detail) {
    return Error::Wrapped(
        "invalid variable: typed variable " + Quote(source) + ": " + std::string(detail),
        ErrInvalidVariable());
  };
  // ScanVariable requires "${" at its start position, so this test must come first.
  if (source.substr(0, 2) != "${") return fail("expected exactly one ${ ... } variable");
  auto var = ScanVariable(source, 0);
  if (!var.ok()) return fail(var.error().message());
  // The variable must fill the source: "${ a }" ends at 6, so one trailing space makes the size 7
  // and fails.
  if (var->end != source.size()) return fail("surrounding literal text is not allowed");
  if (var->left_trim || var->right_trim) {
    return fail("trim markers are not allowed in typed variables");
  }
  Parsed parsed;
  Expression e;
  // With an empty table, `get` is the only function name known to the parser.
  if (Error err = ParseExpression(var->body, FunctionTables(), parsed, e)) {
    return fail(err.message());
  }
  if (e.name != "get") return fail("only get expressions are allowed");
  for (uint32_t i = 0; i < e.arg_count; ++i) {
    if (parsed.arguments[e.first_arg + i].is_literal) {
      return fail("literal operands are not allowed");
    }
  }
  // A key path holding the empty string also comes back as null, because the chain skips it.
  return ResolveGet(parsed, e, data);
}

std::string TextOf(const Value& value) {
  std::string text = value.IsString() ? value.AsString() : data::ToText(value);
  std::string out;
  out.reserve(text.size());
  // A NUL byte becomes U+FFFD, as an HTML parser reads it.
  std::string_view rest = text;
  // For "a\0b" the loop appends "a" and the replacement character, then leaves "b" for the append
  // after the loop.
  for (size_t nul = rest.find('\0'); nul != std::string_view::npos; nul = rest.find('\0')) {
    base::AppendHtmlEscaped(out, rest.substr(0, nul), base::HtmlEscape::kAnywhere);
    out += "\xEF\xBF\xBD";
    rest.remove_prefix(nul + 1);
  }
  base::AppendHtmlEscaped(out, rest, base::HtmlEscape::kAnywhere);
  return out;
}

// Built on the first call and kept for the life of the program, so a FunctionTables may hold its
// address.
const FuncMap& TextFunctions() {
  static const FuncMap table{{"text", [](std::span<const Value> args) -> base::Result<Value> {
                                const Value arg = args.empty() ? Value() : args[0];
                                // Strings are measured here as well, before TextOf makes its
                                // escaped copy.
                                if (data::TextLongerThan(arg, data::kMaxValueTextBytes)) {
                                  return TooLongError("text");
                                }
                                return Value(TextOf(arg));
                              }}};
  return table;
}

}  // namespace quolm::templates::variable
