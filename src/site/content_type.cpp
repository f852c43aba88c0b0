/*
 * Reads content type definitions from YAML or JSON and uses them to decide where a new page is
 * stored and what it must contain. Load parses a definition, Decode copies its fields and Validate
 * tests them, so a loaded type has a usable format, resolver and path template. CreatePage stamps
 * the page, picks the given type or the built-in default, checks the page with Ready unless it is
 * a draft, resolves its URI and writes the file exclusively. That URI joins the content directory,
 * the rendered path template, a suffix chosen by the named resolver and an index file name.
 */
#include "site/content_type.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "base/controls.h"
#include "base/fold.h"
#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "base/uuid.h"
#include "data/file_error.h"
#include "data/json.h"
#include "data/yaml.h"
#include "files/files.h"
#include "site/log.h"
#include "site/page.h"
#include "site/website.h"

namespace quolm::site {

namespace {

using base::Error;
using data::TemplateData;
using data::Value;

// Must accept the same words as ContentTypeIndexFilename: a format admitted here but unknown there
// would pass Validate and fail only when a page URI is resolved. The comparison is exact, so "MD"
// is refused.
bool IsKnownFormat(std::string_view format) {
  return format == "md" || format == "markdown" || format == "yml" || format == "yaml" ||
         format == "json";
}

// ---------------------------------------------------------------------------------------------
// Path templates: the text template language with "${" and "}" as delimiters, reduced to
// keywords. The parse mirrors that language closely enough to report the same kind of fault
// (an undefined name before anything structural), and the check then admits only a lone
// keyword per action.

constexpr std::string_view kLeftDelim = "${";
constexpr std::string_view kRightDelim = "}";

// One shared value for structural faults, so the lexer and CheckAction report them with the same
// text.
const Error& InvalidKeywordExpression() {
  static const Error e = Error::New("invalid keyword expression");
  return e;
}

// KeywordValue treats whatever is neither "year" nor "month" as the day, so a keyword added here
// needs its own branch there.
bool IsKeyword(std::string_view name) { return name == "year" || name == "month" || name == "day"; }

// Words the template language reserves; none of them can name a keyword.
bool IsLanguageWord(std::string_view word) {
  // These words pass the name check in RenderContentTypePathTemplate and are turned down by
  // CheckAction, so "${if}" is an invalid expression rather than an undefined keyword.
  static constexpr std::string_view kWords[] = {"if",     "else",     "end",   "range", "with",
                                                "define", "template", "block", "break", "continue",
                                                "nil",    "true",     "false"};
  for (std::string_view w : kWords) {
    if (w == word) return true;
  }
  return false;
}

// Functions the template language always defines. The parser knows them, so a pipe into one
// (`year | printf`) reaches the structural check instead of failing as an unknown name.
bool IsBuiltinFunction(std::string_view word) {
  // Being listed here only delays the refusal: "${year | printf}" ends as a chaining error, and a
  // lone "${printf}" is still reported by CheckAction as an undefined keyword.
  static constexpr std::string_view kFunctions[] = {
      "and",    "call",    "html",     "index", "slice", "js", "len", "not", "or", "print",
      "printf", "println", "urlquery", "eq",    "ge",    "gt", "le",  "lt",  "ne"};
  for (std::string_view f : kFunctions) {
    if (f == word) return true;
  }
  return false;
}

// kOther gathers parentheses, commas, quoted strings, numbers, and names that start with "$" or
// ".". None of them can form a valid action, so CheckAction needs no finer distinction.
enum class TokenKind { kIdentifier, kPipe, kDeclare, kOther };

// The text is a view into the template source, so a token must not outlive the string given to
// LexTemplate.
struct Token {
  TokenKind kind;
  std::string_view text;
  bool spaced_before = false;  // white space separates it from the previous token
};

// An empty token list stands for "${}" and is refused by CheckAction. A template comment produces
// no Action at all.
struct Action {
  std::vector<Token> tokens;
};

// When action is set, text is empty and the renderer ignores it.
struct Piece {
  std::string text;              // literal text
  std::optional<Action> action;  // or an action
};

bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one token and lets it be
// reported as an undefined keyword. The cast is needed because char may be signed, and such bytes
// would then compare as negative.
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits the template into text and lexed actions, honouring trim markers ("${- " and " -}")
// and comments ("${/* ... */}").
base::Result<std::vector<Piece>> LexTemplate(std::string_view src) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  // Carries a closing " -}" over to the text that follows it; add_text applies it once and clears
  // it.
  bool trim_next = false;
  auto add_text = [&](std::string_view text) {
    if (trim_next) text = base::TrimLeftSpace(text);
    trim_next = false;
    pieces.push_back(Piece{std::string(text), std::nullopt});
  };
  // The bound includes src.size(): after an action that ends the template, pos equals the size,
  // the search fails, and one last empty text piece ends the loop.
  while (pos <= src.size()) {
    size_t open = src.find(kLeftDelim, pos);
    if (open == std::string_view::npos) {
      add_text(src.substr(pos));
      break;
    }
    // The text is pushed even when empty, as between two adjacent actions, so that pieces.back()
    // below is the text just before this action and not the previous action.
    add_text(src.substr(pos, open - pos));
    size_t i = open + kLeftDelim.size();
    // The dash is a trim marker only when white space follows it. "${- year}" trims the text on
    // its left, while "${-1}" is lexed as a number.
    if (i + 1 < src.size() && src[i] == '-' && IsSpaceChar(src[i + 1])) {
      pieces.back().text = std::string(base::TrimRightSpace(pieces.back().text));
      i += 2;
    }
    // A right delimiter, plain or with its trim marker, at `at`.
    auto right_delim = [&](size_t at, bool& trim) -> size_t {
      if (src.substr(at).starts_with(kRightDelim)) {
        trim = false;
        return kRightDelim.size();
      }
      // The conditions run from left to right so that each substr starts within the source; substr
      // throws when its start lies past the end.
      if (at < src.size() && IsSpaceChar(src[at]) && src.substr(at + 1).starts_with("-") &&
          src.substr(at + 2).starts_with(kRightDelim)) {
        trim = true;
        // Counts the white space and the dash before the delimiter. "${year -}  /x" therefore
        // continues at the two spaces, which trim_next then removes from the next text.
        return 2 + kRightDelim.size();
      }
      return 0;
    };
    if (src.substr(i).starts_with("/*")) {
      size_t end = src.find("*/", i + 2);
      if (end == std::string_view::npos) return InvalidKeywordExpression();
      bool trim = false;
      size_t n = right_delim(end + 2, trim);
      if (n == 0) return InvalidKeywordExpression();
      trim_next = trim;
      pos = end + 2 + n;
      continue;
    }
    Action action;
    // Starts as true so that the first token counts as separated; CheckAction looks at the flag of
    // the second token only.
    bool spaced = true;
    for (;;) {
      if (i >= src.size()) return InvalidKeywordExpression();  // unclosed action
      bool trim = false;
      // This test has to come before white space is skipped. Otherwise the space of " -}" would be
      // consumed and the dash left over would be rejected as an unknown character.
      if (size_t n = right_delim(i, trim); n > 0) {
        trim_next = trim;
        pos = i + n;
        break;
      }
      char c = src[i];
      if (IsSpaceChar(c)) {
        spaced = true;
        ++i;
        continue;
      }
      size_t start = i;
      TokenKind kind = TokenKind::kOther;
      if (c == '|') {
        kind = TokenKind::kPipe;
        ++i;
      } else if (c == ':' && i + 1 < src.size() && src[i + 1] == '=') {
        // Both ":=" and "=" become kDeclare, which CheckAction refuses wherever it occurs. A colon
        // without "=" falls through to the unknown character case.
        kind = TokenKind::kDeclare;
        i += 2;
      } else if (c == '=') {
        kind = TokenKind::kDeclare;
        ++i;
      } else if (c == '(' || c == ')' || c == ',') {
        ++i;
      } else if (c == '"' || c == '`' || c == '\'') {
        ++i;
        // Quoted text is consumed whole, so a "}" inside it does not end the action. A backslash
        // skips the next character except between backquotes, where it is literal and where a line
        // break is also allowed.
        while (i < src.size() && src[i] != c) {
          if (c != '`' && src[i] == '\n') return InvalidKeywordExpression();
          if (c != '`' && src[i] == '\\') ++i;
          ++i;
        }
        // The comparison is ">=" because a backslash as the last character moves i one past the
        // size.
        if (i >= src.size()) return InvalidKeywordExpression();
        ++i;
      } else if (IsIdentStart(c)) {
        kind = TokenKind::kIdentifier;
        while (i < src.size() && IsIdentChar(src[i])) ++i;
      } else if (c == '$' || c == '.') {
        // A name after "." or "$" belongs to this token, so "year.x" becomes "year" and ".x", the
        // second with spaced_before false. CheckAction relies on that to tell a field chain from
        // an argument.
        ++i;
        while (i < src.size() && IsIdentChar(src[i])) ++i;
      } else if (IsDigit(c) ||
                 ((c == '+' || c == '-') && i + 1 < src.size() && IsDigit(src[i + 1]))) {
        // Takes the sign or first digit, then letters, digits and dots, without checking that they
        // form a number. The value is not used, because a number in an action is an error in any
        // case.
        ++i;
        while (i < src.size() && (IsIdentChar(src[i]) || src[i] == '.')) ++i;
      } else {
        return InvalidKeywordExpression();  // a character the language does not know
      }
      action.tokens.push_back(Token{kind, src.substr(start, i - start), spaced});
      spaced = false;
    }
    pieces.push_back(Piece{"", std::move(action)});
  }
  return pieces;
}

// The order of the tests decides which message the user sees. "year | printf" is chained, "year 1"
// has an argument, and "(year)" or "year(1)" is an invalid expression.
Error CheckAction(const Action& action) {
  const auto& tokens = action.tokens;
  if (tokens.empty()) return InvalidKeywordExpression();
  size_t commands = 1;
  // A pipe with nothing before it, after it or between it and another pipe leaves an empty
  // command. That is tested ahead of the command count, so "| year" is reported as invalid and not
  // as chained.
  bool empty_command = tokens.front().kind == TokenKind::kPipe;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::kDeclare) return InvalidKeywordExpression();
    if (tokens[i].kind == TokenKind::kPipe) {
      ++commands;
      if (i + 1 == tokens.size() || tokens[i + 1].kind == TokenKind::kPipe) empty_command = true;
    }
  }
  if (empty_command) return InvalidKeywordExpression();
  if (commands > 1) return Error::New("keyword expressions cannot be chained");
  const Token& first = tokens.front();
  if (first.kind != TokenKind::kIdentifier || IsLanguageWord(first.text)) {
    return InvalidKeywordExpression();
  }
  // `year.x` or `year(...)`: a chain on the keyword, not the keyword.
  if (tokens.size() > 1 && !tokens[1].spaced_before) return InvalidKeywordExpression();
  // Built-in function names that stand first also end here, since the earlier name check let them
  // pass.
  if (!IsKeyword(first.text)) return Error::New("undefined keyword " + base::Quote(first.text));
  if (tokens.size() > 1) {
    return Error::New("keyword " + base::Quote(first.text) + " does not accept arguments");
  }
  // Success means the action is exactly one keyword token, which is why the renderer can take
  // tokens.front() without looking further.
  return Error();
}

std::string KeywordValue(std::string_view keyword, const base::Time& date) {
  if (keyword == "year") return base::FormatLayout(date, "2006");
  if (keyword == "month") return base::FormatLayout(date, "01");
  return base::FormatLayout(date, "02");
}

// ---------------------------------------------------------------------------------------------
// Directory names.

constexpr std::string_view kDraftPrefix = "draft-";

// Recognises the two shapes of a draft directory: the "draft-" prefix, or "d" followed by eleven
// lower-case hexadecimal digits, which is the form DraftSuffix generates. "d018f2a3b4c5" matches,
// and so does a word that happens to fit, such as "deadbeef0123".
bool IsDraftName(std::string_view name) {
  if (name.starts_with(kDraftPrefix)) return true;
  if (name.size() != 12 || name[0] != 'd') return false;
  for (char c : name.substr(1)) {
    if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

// Keeps the directory a draft already has, so resolving it again does not move it:
// ".../blog/d018f2a3b4c5/index.md" yields "d018f2a3b4c5". A page without a draft directory gets a
// new name from the clock.
std::string DraftSuffix(const Page& page, const std::optional<base::Url>& source) {
  // A given source wins even when its path is empty; page.uri is not consulted as a fallback then.
  const std::string& path = source ? source->path : page.uri.path;
  if (!path.empty()) {
    std::string dir = base::BasePath(base::DirPath(path));
    if (IsDraftName(dir)) return dir;
  }
  char buf[32];
  // Eleven hexadecimal digits hold up to 2^44 milliseconds, about 557 years from 1970, so the name
  // has the twelve characters IsDraftName expects. Two names made in the same millisecond are
  // equal, and CreatePage reports the second as a conflict if both pages share a parent directory.
  std::snprintf(buf, sizeof buf, "d%011" PRIx64,
                static_cast<uint64_t>(base::UnixMillis(base::Now())));
  return buf;
}

// Each run of characters other than ASCII letters and digits becomes one separator, so with '-'
// the title "Hello, World 2" gives "hello-world-2". Only outer white space is trimmed beforehand;
// punctuation at the ends still leaves a separator, and "Hello!" gives "hello-".
std::string TitleSlug(std::string_view title, char separator) {
  // Lower-cased first; the only non-ASCII letters whose lower case is ASCII are the Kelvin
  // sign and the dotted capital I.
  std::string lower;
  for (size_t i = 0; i < title.size();) {
    size_t len = 1;
    int32_t r = base::DecodeRune(title, i, len);
    if (r >= 'A' && r <= 'Z') {
      lower += static_cast<char>(r - 'A' + 'a');
    } else if (r == 0x212A) {
      lower += 'k';
    } else if (r == 0x130) {
      lower += 'i';
    } else {
      lower.append(title.substr(i, len));
    }
    // Advances by the length of the decoded character, so a multi-byte letter is copied or
    // replaced as a whole.
    i += len;
  }
  std::string_view trimmed = base::TrimSpace(lower);
  std::string out;
  bool in_space = false;
  for (size_t i = 0; i < trimmed.size();) {
    size_t len = 1;
    int32_t r = base::DecodeRune(trimmed, i, len);
    i += len;
    bool keep = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
    if (keep) {
      out += static_cast<char>(r);
      in_space = false;
    } else if (!in_space) {
      // Only the first character of a run adds a separator; in_space stays true until a kept
      // character ends the run.
      out += separator;
      in_space = true;
    }
  }
  return out;
}

// contentTypePageURI: the content directory, the rendered path, the suffix and the index file.
base::Result<base::Url> ContentTypePageURI(const Website& website, const Page& page,
                                           const ContentType* content_type,
                                           std::string_view suffix) {
  // With the spec path "blog", the suffix "hello" and the format "md", the result is
  // "blog/hello/index.md" below the content directory. An empty suffix puts the index file
  // directly in the path's directory.
  if (content_type == nullptr) return Error::New("page.uri resolution requires content type");
  auto rendered = RenderContentTypePath(content_type->spec.path, &page);
  if (!rendered.ok()) return Error::Wrap(rendered.error(), "content-type spec.path invalid");
  auto path = CleanRelativeURIPath(*rendered);
  if (!path.ok()) return Error::Wrap(path.error(), "content-type spec.path invalid");
  // The suffix is cleaned on its own before joining. A slug of ".." contains no slash and so
  // passes the resolver's tests; joined unchecked, it would climb out of the content type's path.
  auto clean_suffix = CleanRelativeURIPath(suffix);
  if (!clean_suffix.ok()) return Error::Wrap(clean_suffix.error(), "page uri suffix invalid");
  auto file = ContentTypeIndexFilename(content_type->spec.format);
  if (!file.ok()) return file.error();
  base::Url uri;
  uri.path = base::JoinPath(website.ContentDirPath(), *path, *clean_suffix, *file);
  return uri;
}

// One class serves all resolver names and branches on name_ in Suffix. The instances are constant
// and hold no page state, so they can be shared.
class Resolver : public PageURIResolver {
 public:
  // Only a view of the name is kept, so the argument must live as long as the resolver; the table
  // below passes constants.
  explicit Resolver(std::string_view name) : name_(name) {}

  base::Result<base::Url> ResolvePageURI(const Website& website, const Page& page,
                                         const ContentType& content_type,
                                         const std::optional<base::Url>& source) const override {
    // The slug must be a single path segment. These tests come before Suffix, which returns a
    // non-empty slug unchanged.
    if (page.slug.find('/') != std::string::npos) {
      return Error::New("page.slug cannot contain a slash (" + page.slug + ")");
    }
    if (page.slug.find('\\') != std::string::npos) {
      return Error::New("page.slug cannot contain a backslash (" + page.slug + ")");
    }
    // The message shows the slug through EscapeControls, so the raw characters are not repeated in
    // the output.
    if (base::HasControls(page.slug)) {
      return Error::New("page.slug cannot contain a control character (" +
                        base::EscapeControls(page.slug) + ")");
    }
    auto suffix = Suffix(page, source);
    if (!suffix.ok()) return suffix.error();
    return ContentTypePageURI(website, page, &content_type, *suffix);
  }

 private:
  // Precedence matters here: an explicit slug beats every resolver, and the "none" resolver is
  // handled before drafts, so its drafts get no directory of their own.
  base::Result<std::string> Suffix(const Page& page, const std::optional<base::Url>& source) const {
    if (!page.slug.empty()) return page.slug;
    if (name_ == kResolverNone) return std::string();
    if (name_ == kResolverTitleKabob || name_ == kResolverTitleSnake) {
      // A draft that has a title already gets its title slug; the generated draft name is used
      // only while the title is missing.
      if (!page.title.empty()) {
        return TitleSlug(page.title, name_ == kResolverTitleKabob ? '-' : '_');
      }
      if (page.draft) return DraftSuffix(page, source);
      return Error::New("content-type requires page.title property");
    }
    // For the manual, timestamp and UUID resolvers a draft without a slug gets a draft name, which
    // also spares a manual draft the missing slug error below.
    if (page.draft) return DraftSuffix(page, source);
    if (name_ == kResolverManual) return Error::New("content-type requires page.slug property");
    if (name_ == kResolverTimestamp) return std::to_string(base::UnixMillis(page.LastModified()));
    // Reached for the UUID resolver by elimination. A new resolver name needs a branch above, or
    // its pages would get UUIDs.
    return base::NewUuid();
  }

  std::string_view name_;
};

// PageURIResolverFor pairs this table with kResolverNames by index, so both must list the
// resolvers in the same order and be extended together.
const Resolver kResolvers[] = {Resolver(kResolverManual),     Resolver(kResolverTitleKabob),
                               Resolver(kResolverTitleSnake), Resolver(kResolverTimestamp),
                               Resolver(kResolverUUID),       Resolver(kResolverNone)};
constexpr std::string_view kResolverNames[] = {kResolverManual,     kResolverTitleKabob,
                                               kResolverTitleSnake, kResolverTimestamp,
                                               kResolverUUID,       kResolverNone};

// ---------------------------------------------------------------------------------------------
// Reading definitions.

base::Result<TemplateData> MapField(const TemplateData& map, std::string_view key,
                                    std::string_view where) {
  // A missing key and an explicit null both count as an empty map; any other kind is an error that
  // names the full key, such as "spec.requires".
  const Value* v = map.Find(key);
  if (v == nullptr || v->IsNull()) return TemplateData();
  if (v->IsMap()) return v->AsMap();
  return Error::New(std::string(where) + "." + std::string(key) + ": expected a map, got " +
                    std::string(data::KindName(*v)));
}

base::Result<std::vector<Value>> ListField(const TemplateData& map, std::string_view key,
                                           std::string_view where) {
  // Follows the same rule as MapField: a missing or null key is an empty list. The elements are
  // returned as a copy.
  const Value* v = map.Find(key);
  if (v == nullptr || v->IsNull()) return std::vector<Value>();
  if (v->IsList()) {
    const auto& items = v->AsList().items;
    return items ? *items : std::vector<Value>();
  }
  return Error::New(std::string(where) + "." + std::string(key) + ": expected a list, got " +
                    std::string(data::KindName(*v)));
}

// Pairs a key with the string it fills. The pointer is borrowed and is used only during the
// ReadTexts call.
struct TextField {
  const char* key;
  std::string* field;
};

// Stops at the first bad field, so the fields listed before it have already been overwritten when
// an error comes back.
Error ReadTexts(const TemplateData& map, std::string_view where,
                std::initializer_list<TextField> fields) {
  for (const TextField& f : fields) {
    auto s = prompt::StringField(map, f.key, where);
    if (!s.ok()) return s.error();
    *f.field = std::move(*s);
  }
  return Error();
}

}  // namespace

// -------------------------------------------------------------------------------------------

base::Result<std::string> RenderContentTypePathTemplate(std::string_view path,
                                                        const base::Time& date) {
  // Without an opening delimiter the path is returned as it stands, so a stray "}" is ordinary
  // text.
  if (path.find(kLeftDelim) == std::string_view::npos) return std::string(path);
  auto pieces = LexTemplate(path);
  if (!pieces.ok()) return pieces.error();
  // The language resolves names while parsing, so an unknown name is reported before any
  // structural check of the actions.
  for (const Piece& piece : *pieces) {
    // This pass covers the whole template before anything is rendered: "${year 1}/${foo}" reports
    // the undefined "foo", not the argument in the first action.
    if (!piece.action) continue;
    for (const Token& t : piece.action->tokens) {
      if (t.kind == TokenKind::kIdentifier && !IsLanguageWord(t.text) && !IsKeyword(t.text) &&
          !IsBuiltinFunction(t.text)) {
        return Error::New("undefined keyword " + base::Quote(t.text));
      }
    }
  }
  std::string out;
  for (const Piece& piece : *pieces) {
    if (!piece.action) {
      out += piece.text;
      continue;
    }
    // An Error converts to true when it holds a failure. The output built so far is dropped in
    // that case.
    if (Error err = CheckAction(*piece.action)) return err;
    out += KeywordValue(piece.action->tokens.front().text, date);
  }
  return out;
}

base::Result<std::string> RenderContentTypePath(std::string_view path, const Page* page) {
  // The page is needed only when the path has an action, so a fixed path resolves without a page
  // or a creation date.
  if (path.find(kLeftDelim) == std::string_view::npos) return std::string(path);
  if (page == nullptr) return Error::New("content-type path template requires page");
  if (page->created_at.empty()) {
    return Error::New("content-type path template requires page.created_at");
  }
  // The date comes from created_at, not from the clock or updated_at, so editing a page later does
  // not change the path its template gives.
  auto date = base::ParseRfc3339(page->created_at);
  if (!date.ok()) {
    return Error::Wrap(date.error(), "content-type path template requires valid page.created_at");
  }
  return RenderContentTypePathTemplate(path, *date);
}

base::Result<std::string> CleanRelativeURIPath(std::string_view path) {
  if (path.empty()) return std::string();
  // Builds read a backslash as a separator in some places and as a name character in others,
  // so a page created under such a name would break every later build.
  if (path.find('\\') != std::string_view::npos) {
    return Error::New("unsafe relative path " + base::Quote(path) + ": it contains a backslash");
  }
  // Outer slashes are dropped rather than refused, so "/blog/" means the relative path "blog".
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // Cleaning has to precede the tests below, because a path can leave its root without starting
  // with "..": "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b" and passes. A
  // name such as "..a" is allowed.
  std::string clean = base::CleanPath(trimmed);
  if (clean == ".") return std::string();
  if (base::IsAbsPath(clean) || clean == ".." || clean.starts_with("../")) {
    return Error::New("unsafe relative path " + base::Quote(path));
  }
  return clean;
}

// Several format words share a file name: "yml" and "yaml" both give "index.yaml", so the
// extension does not always repeat the format's spelling.
base::Result<std::string> ContentTypeIndexFilename(std::string_view format) {
  if (format == "md" || format == "markdown") return std::string("index.md");
  if (format == "yml" || format == "yaml") return std::string("index.yaml");
  if (format == "json") return std::string("index.json");
  return Error::New("unsupported content type format: " + std::string(format));
}

std::string TitleKebab(std::string_view title) { return TitleSlug(title, '-'); }
std::string TitleSnake(std::string_view title) { return TitleSlug(title, '_'); }

// The match is exact. The returned pointer refers to an entry of the static table, so the caller
// must not delete it.
base::Result<const PageURIResolver*> PageURIResolverFor(std::string_view name) {
  for (size_t i = 0; i < std::size(kResolverNames); ++i) {
    if (kResolverNames[i] == name) return static_cast<const PageURIResolver*>(&kResolvers[i]);
  }
  return Error::New("content-type spec.uri_resolver " + base::Quote(name) + " is not supported");
}

// Stands in for a missing or incomplete type. Its path has no action and its resolver needs
// neither title nor slug, so it can place a page that has none of these. It is built once, on
// first use.
const ContentType& DefaultContentType() {
  static const ContentType kDefault = [] {
    ContentType ct;
    base::Url uri;
    uri.path = "/dev/null";
    ct.uri = uri;
    ct.metadata.name = "default";
    ct.metadata.description = "Default content type.";
    ct.spec.layout = "default";
    ct.spec.path = "-";
    ct.spec.uri_resolver = std::string(kResolverTimestamp);
    ct.spec.format = "markdown";
    return ct;
  }();
  return kDefault;
}

// -------------------------------------------------------------------------------------------

Error ContentTypeSpecification::Validate() const {
  // An empty layout or metadata name is not an error here; Incomplete detects those, and the
  // default type is used instead.
  if (format.empty()) return Error::New("content-type spec.format is required");
  if (!IsKnownFormat(format)) return Error::New("unsupported content type format: " + format);
  if (uri_resolver.empty()) return Error::New("content-type spec.uri_resolver is required");
  if (auto r = PageURIResolverFor(uri_resolver); !r.ok()) return r.error();
  // Rendering with a fixed sample date exposes template faults and unsafe paths when the
  // definition is loaded, before any page exists.
  auto rendered =
      RenderContentTypePathTemplate(path, base::MakeTime(2006, 1, 2, 0, 0, 0, 0, 0, "UTC"));
  if (!rendered.ok()) return Error::Wrap(rendered.error(), "content-type spec.path invalid");
  if (auto clean = CleanRelativeURIPath(*rendered); !clean.ok()) {
    return Error::Wrap(clean.error(), "content-type spec.path invalid");
  }
  if (Error err = prompt::ValidatePrompts(prompts)) return err;
  if (Error err = patch::ValidatePatches(patches, template_data)) return err;
  // The map is built only after the prompts themselves have passed, and the patches are then
  // checked against it.
  auto refs = prompt::PromptMap(prompts);
  if (!refs.ok()) return refs.error();
  return patch::ValidateReferences(patches, *refs);
}

TemplateData ContentTypeSpecification::TemplateData() const {
  // Inside this member the plain name TemplateData means the method, so the type has to be written
  // with its namespace. The keys are the ones Decode reads.
  auto out = data::TemplateData::New();
  out.Put("layout", Value(layout));
  out.Put("path", Value(path));
  out.Put("uri_resolver", Value(uri_resolver));
  out.Put("format", Value(format));
  // Requirements, prompts and patches are left out when empty, whereas "unlisted" and "template"
  // are written in every case.
  if (!requirements.Empty()) {
    auto req = data::TemplateData::New();
    if (requirements.title) req.Put("title", Value(true));
    if (requirements.content) req.Put("content", Value(true));
    if (requirements.redirect) req.Put("redirect", Value(true));
    if (!requirements.attachment.empty()) req.Put("attachment", Value(requirements.attachment));
    out.Put("requires", Value(req));
  }
  out.Put("unlisted", Value(unlisted));
  out.Put("template", Value(template_data));
  if (!prompts.empty()) {
    std::vector<Value> list;
    for (const auto& p : prompts) list.emplace_back(p.TemplateData());
    out.Put("prompts", Value::List(data::ListKind::kGeneric, std::move(list)));
  }
  if (!patches.empty()) {
    std::vector<Value> list;
    for (const auto& p : patches) list.emplace_back(p.TemplateData());
    out.Put("patches", Value::List(data::ListKind::kGeneric, std::move(list)));
  }
  return out;
}

// Fills the object field by field and returns at the first error, so a failed call can leave it
// partly updated. Only JSON may replace uri; a "uri" key in YAML is not read.
Error ContentType::Decode(const TemplateData& decoded, bool json) {
  if (json) {
    auto uri_text = prompt::StringField(decoded, "uri", "content-type");
    if (!uri_text.ok()) return uri_text.error();
    // An empty or absent "uri" keeps the location the caller has set.
    if (!uri_text->empty()) {
      auto parsed = base::Url::Parse(*uri_text);
      if (!parsed.ok()) return parsed.error();
      uri = *parsed;
    }
  }
  auto metadata_map = MapField(decoded, "metadata", "content-type");
  if (!metadata_map.ok()) return metadata_map.error();
  if (Error err = ReadTexts(*metadata_map, "metadata",
                            {{"name", &metadata.name},
                             {"description", &metadata.description},
                             {"icon", &metadata.icon},
                             {"action", &metadata.action}})) {
    return err;
  }
  auto spec_map = MapField(decoded, "spec", "content-type");
  if (!spec_map.ok()) return spec_map.error();
  const data::TemplateData& s = *spec_map;
  if (Error err = ReadTexts(s, "spec",
                            {{"layout", &spec.layout},
                             {"path", &spec.path},
                             {"uri_resolver", &spec.uri_resolver},
                             {"format", &spec.format}})) {
    return err;
  }
  auto req = MapField(s, "requires", "spec");
  if (!req.ok()) return req.error();
  for (auto [key, field] : {std::pair{"title", &spec.requirements.title},
                            std::pair{"content", &spec.requirements.content},
                            std::pair{"redirect", &spec.requirements.redirect}}) {
    auto b = prompt::BoolField(*req, key, "spec.requires");
    if (!b.ok()) return b.error();
    *field = *b;
  }
  if (Error err =
          ReadTexts(*req, "spec.requires", {{"attachment", &spec.requirements.attachment}})) {
    return err;
  }
  auto unlisted = prompt::BoolField(s, "unlisted", "spec");
  if (!unlisted.ok()) return unlisted.error();
  spec.unlisted = *unlisted;
  auto tmpl = MapField(s, "template", "spec");
  if (!tmpl.ok()) return tmpl.error();
  spec.template_data = *tmpl;

  auto prompts = ListField(s, "prompts", "spec");
  if (!prompts.ok()) return prompts.error();
  // Cleared only once the list has been read, so decoding into a used object replaces its prompts
  // instead of adding to them. Patches are treated the same way.
  spec.prompts.clear();
  for (size_t i = 0; i < prompts->size(); ++i) {
    // Positions in messages count from 1: a fault in the first prompt is reported under
    // "spec.prompts.1".
    auto p = prompt::Prompt::FromValue((*prompts)[i], "spec.prompts." + std::to_string(i + 1));
    if (!p.ok()) return p.error();
    spec.prompts.push_back(std::move(*p));
  }
  auto patches = ListField(s, "patches", "spec");
  if (!patches.ok()) return patches.error();
  spec.patches.clear();
  for (size_t i = 0; i < patches->size(); ++i) {
    auto p = patch::Patch::FromValue((*patches)[i], "spec.patches." + std::to_string(i + 1));
    if (!p.ok()) return p.error();
    spec.patches.push_back(std::move(*p));
  }
  return Error();
}

Error ContentType::Load() {
  // The caller sets uri first, as ListContentTypes does, because it is the only source of the file
  // to read.
  if (!uri) return Error::New("content-type uri missing");
  const std::string path = base::FromSlash(uri->path);
  auto bytes = base::ReadFile(path);
  if (!bytes.ok()) return bytes.error();
  // The extension is taken before Decode runs, since Decode may replace uri when the file is JSON.
  // It is a view and should not be used after that call.
  const std::string_view ext = FileExtension(uri->path);
  base::Result<TemplateData> parsed = TemplateData();
  bool json = false;
  if (ext == ".yml" || ext == ".yaml") {
    parsed = data::UnmarshalYAML(*bytes);
  } else if (ext == ".json") {
    json = true;
    parsed = data::UnmarshalJSON(*bytes);
  } else {
    return Error::New("unsupported file type: " + std::string(ext));
  }
  if (!parsed.ok()) return data::InFile(uri->path, parsed.error());
  if (Error err = Decode(*parsed, json)) return err;
  return spec.Validate();
}

// A type that lacks any of these three is replaced as a whole by the default type; the fields it
// does have are not merged in.
bool ContentType::Incomplete() const {
  return metadata.name.empty() || spec.layout.empty() || spec.format.empty();
}

Error ContentType::Ready(const Page* page) const {
  if (Error err = spec.Validate()) return err;
  if (page == nullptr) return Error::New("content-type requires page");
  // The title resolvers imply a title even when the definition does not require one. This is
  // stricter than Suffix, which accepts a slug in its place.
  const bool title_needed = spec.requirements.title || spec.uri_resolver == kResolverTitleKabob ||
                            spec.uri_resolver == kResolverTitleSnake;
  if (title_needed && page->title.empty()) {
    return Error::New("content-type requires page.title property");
  }
  if (spec.uri_resolver == kResolverManual && page->slug.empty()) {
    return Error::New("content-type requires page.slug property");
  }
  if (spec.requirements.content && page->content.empty()) {
    return Error::New("content-type requires page.content property");
  }
  if (spec.requirements.redirect && page->redirect.empty()) {
    return Error::New("content-type requires page.redirect property");
  }
  const std::string& kind = spec.requirements.attachment;
  if (kind.empty()) return Error();
  // Any non-empty requirement, including a word not listed below, demands at least one attachment.
  if (page->attachments.empty()) {
    return Error::New("content-type requires page.attachments (expected 1 or more, got 0)");
  }
  static constexpr std::string_view kKinds[] = {"link",  "file",  "image",
                                                "video", "audio", "document"};
  // A word outside the list accepts an attachment of any kind. With "image", a page that has only
  // a link fails; with an unlisted word the same page passes.
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return Error();
  for (const Attachment& a : page->attachments) {
    if (a.kind == kind) return Error();
  }
  return Error::New("content-type requires " + kind + " attachment");
}

base::Result<base::Url> ContentType::ResolvePageURI(const Website* website, const Page* page,
                                                    const std::optional<base::Url>& source) const {
  if (website == nullptr) return Error::New("page.uri resolution requires website");
  if (page == nullptr) return Error::New("page.uri resolution requires page");
  // Binds to the default or to this object without copying either; both outlive the call.
  const ContentType& ct = Incomplete() ? DefaultContentType() : *this;
  auto resolver = PageURIResolverFor(ct.spec.uri_resolver);
  if (!resolver.ok()) return resolver.error();
  return (*resolver)->ResolvePageURI(*website, *page, ct, source);
}

// Accepts the two spellings of each column and returns an empty list for any other name, without
// an error.
std::vector<std::string> ContentTypes::ColumnValues(std::string_view column) const {
  std::vector<std::string> out;
  const bool name = column == "Name" || column == "name";
  const bool description = column == "Description" || column == "description";
  if (!name && !description) return out;
  for (const ContentType& ct : items) {
    out.push_back(name ? ct.metadata.name : ct.metadata.description);
  }
  return out;
}

base::Result<ContentTypes> ListContentTypes(const Website& website) {
  ContentTypes out;
  // A website without a theme has no content types, which is not a failure.
  if (website.theme == nullptr) return out;
  const std::string dir = website.theme->ContentTypesDirPath();
  auto names = files::List(dir, /*recursive=*/false);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    ContentType ct;
    base::Url uri;
    uri.path = base::JoinPath(dir, name);
    ct.uri = uri;
    // One definition that does not load fails the whole listing, and so does a listed file with an
    // unsupported extension.
    if (Error err = ct.Load()) return err;
    out.items.push_back(std::move(ct));
  }
  return out;
}

// Loads all definitions on each call and returns the first whose name matches regardless of case.
// A loading error is written to w and then looks to the caller like a name that was not found.
std::optional<ContentType> GetContentTypeByName(const Website& website, std::string_view name,
                                                bool verbose, std::ostream& w) {
  auto types = ListContentTypes(website);
  if (!types.ok()) {
    w << types.error().message() << "\n";
    return std::nullopt;
  }
  for (ContentType& ct : types->items) {
    if (!base::EqualFold(ct.metadata.name, name)) continue;
    if (verbose) w << "content-type \"" << ct.metadata.name << "\" loading\n";
    // ct is a reference into the local list, so without the move the return would copy the
    // element.
    return std::move(ct);
  }
  return std::nullopt;
}

// Changes the page as it goes: dates, layout, the unlisted flag and uri may be set even when an
// error is returned. After a conflict uri stays filled, so the same object is refused by the test
// below until uri is cleared.
Error CreatePage(const Website& website, Page* page, const ContentType* content_type,
                 std::ostream& w) {
  if (page == nullptr) return Error::New("page.create requires page");
  if (!page->uri.path.empty()) {
    return Error::New(
        "page.create requires page.uri to be empty; use page.update to modify an existing page");
  }
  const std::string now = base::FormatRfc3339(base::Now());
  // An existing creation date is kept. It must be set before the URI is resolved, because a path
  // template with a keyword reads it.
  if (page->created_at.empty()) page->created_at = now;
  page->updated_at = now;

  const ContentType& ct = (content_type == nullptr || content_type->Incomplete())
                              ? DefaultContentType()
                              : *content_type;
  // Validated here as well as in Ready, because drafts skip Ready and would otherwise resolve
  // against an unchecked type.
  if (Error err = ct.spec.Validate()) return err;
  if (page->layout.empty()) page->layout = ct.spec.layout;
  if (ct.spec.unlisted) page->unlisted = true;
  // Drafts are exempt from the required properties, so an unfinished page can be saved.
  if (!page->draft) {
    if (Error err = ct.Ready(page)) return err;
  }

  // No source is passed because the page has no earlier location, so a draft that needs a
  // generated name gets a new one.
  auto uri = ct.ResolvePageURI(&website, page, std::nullopt);
  if (!uri.ok()) return uri.error();
  page->uri = *uri;
  page->ResolvePath(website);

  if (page->uri.path.empty())
    return Error::New("page.create failed to resolve destination page.uri");
  const std::string path = base::FromSlash(page->uri.path);
  struct stat st {};
  // lstat does not follow links, so even a link whose target is missing counts as an existing
  // page.
  if (::lstat(path.c_str(), &st) == 0) {
    return Error::New("page.create conflict: page already exists at " + page->uri.path);
  }
  // errno still belongs to the lstat above; no other call may be placed between them. A failure
  // other than a missing file, such as a denied directory, is reported instead of being taken as a
  // free name.
  if (errno != ENOENT) return base::PathError("stat", path, errno);
  // Another process may create the page between the check and the write: the write itself
  // refuses to replace a file, so one of two racing creations fails instead of one being lost.
  Error err = WritePage(website, page, ct.spec.format, w, /*exclusive=*/true);
  // An exclusive write that finds a file is reported with the same message as the earlier check,
  // so callers see one kind of conflict.
  if (err.Is(base::ErrExist())) {
    return Error::New("page.create conflict: page already exists at " + page->uri.path);
  }
  return err;
}

// Keys are dotted paths without list positions, so "spec.prompts.id" covers the field in every
// prompt. A key added to one of the readers must be added here too. The list is allocated once and
// not destroyed, which keeps the reference valid during program exit.
const std::vector<std::string_view>& ContentTypeKeys() {
  // ContentType::Decode, Prompt::FromValue and Patch::FromValue.
  static const auto* keys = new std::vector<std::string_view>{
      "uri",
      "metadata",
      "metadata.name",
      "metadata.description",
      "metadata.icon",
      "metadata.action",
      "spec",
      "spec.layout",
      "spec.path",
      "spec.uri_resolver",
      "spec.format",
      "spec.requires",
      "spec.requires.title",
      "spec.requires.content",
      "spec.requires.redirect",
      "spec.requires.attachment",
      "spec.unlisted",
      "spec.template",
      "spec.prompts",
      "spec.prompts.id",
      "spec.prompts.key",
      "spec.prompts.name",
      "spec.prompts.type",
      "spec.prompts.label",
      "spec.prompts.placeholder",
      "spec.prompts.help",
      "spec.prompts.required",
      "spec.prompts.default",
      "spec.prompts.options",
      "spec.prompts.options.label",
      "spec.prompts.options.value",
      "spec.patches",
      "spec.patches.op",
      "spec.patches.path",
      "spec.patches.value_ref",
      "spec.patches.value",
  };
  return *keys;
}

}  // namespace quolm::site
