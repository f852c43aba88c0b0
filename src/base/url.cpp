/*
 * Splits URL text into decoded fields and writes the fields back, with one escaping table for both
 * directions. Url::Parse cuts at "#", then ParseWithoutFragment takes off scheme, query and
 * authority in that order and hands the rest to SetEscapedPath. Path and fragment are held
 * decoded, with the given spelling beside them only when default escaping would not reproduce it;
 * EscapedPath and EscapedFragment recheck that spelling before they use it. ResolveReference and
 * JoinPath work on escaped paths, so an encoded slash is not mistaken for a separator.
 */
#include "base/url.h"

#include "base/path.h"
#include "base/text.h"

namespace quolm::base {

namespace {

// The component a byte stands in, which decides what ShouldEscape keeps and which escapes Unescape
// accepts. kZone is the part of a bracketed host from "%25" up to the "]".
enum class Encoding {
  kPath,
  kPathSegment,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a digit that IsHex accepted: every other character falls through to the upper-case branch
// and gives a meaningless number. 'c' gives 2 + 10 = 12.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Which bytes each URL component must escape: all but letters, digits and - _ . ~, except the
// reserved characters a component can hold without changing its meaning, which stay as users
// wrote them: $ & + , / : ; = @ in paths (without / ; , in a single segment), those and ? ! ( ) *
// in fragments, sub-delimiters, brackets and quotes in hosts; user names and passwords keep
// $ & + , ; =.
bool ShouldEscape(unsigned char c, Encoding mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  // Host and zone share one set. A byte not listed here falls to the switch below, where - _ . ~
  // stay, and "/", "?" and "@" end up escaped because they would end or split the authority.
  if (mode == Encoding::kHost || mode == Encoding::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Encoding::kPath:
          return c == '?';
        case Encoding::kPathSegment:
          // A literal "/" would split the segment in two, so "a/b" must become "a%2Fb".
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Encoding::kUserPassword:
          // "@" would end the userinfo and ":" would start the password, so both are escaped
          // inside a name or password.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Encoding::kQueryComponent:
          return true;
        case Encoding::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Encoding::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Encoding mode) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that c >> 4 lies in 0..15 for bytes from 0x80 up: 0xE9 gives the indexes 14 and
    // 9, thus "%E9".
    auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Encoding::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

Error EscapeError(std::string_view s) { return Error::New("invalid URL escape " + Quote(s)); }

// Two passes: the first checks every escape and, for hosts and zones, every plain character; the
// second decodes and relies on that check, so it reads two digits after each "%" without testing
// bounds.
Result<std::string> Unescape(std::string_view s, Encoding mode) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // An escape needs two more characters: in "a%4" i is 1, and 1 + 2 reaches the size 3, so it
      // is refused. substr clamps, so the error then shows just "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      // A host may %-encode only non-ASCII bytes, except "%25" before an IPv6 zone.
      if (mode == Encoding::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return EscapeError(s.substr(i, 3));
      }
      // A zone may escape "%", space and whatever a host can hold unescaped: "%20" and "%2D" pass,
      // while "%2F" fails since "/" must stay escaped in a host.
      if (mode == Encoding::kZone) {
        auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Encoding::kHost)) {
          return EscapeError(s.substr(i, 3));
        }
      }
      i += 3;
    } else {
      auto c = static_cast<unsigned char>(s[i]);
      // Bytes from 0x80 up pass, so a host name in raw UTF-8 is accepted; an ASCII character is
      // refused when the host set would escape it, such as a space.
      if ((mode == Encoding::kHost || mode == Encoding::kZone) && c < 0x80 &&
          ShouldEscape(c, mode)) {
        return Error::New("invalid character " + Quote(s.substr(i, 1)) + " in host name");
      }
      ++i;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // Together with the loop's ++i this moves past all three characters of the escape.
      i += 2;
    } else if (s[i] == '+' && mode == Encoding::kQueryComponent) {
      // "+" means a space only in a query; in a path or userinfo it stays a plus.
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// True when `s` needs no further escaping to stand for itself in the component.
bool ValidEncoded(std::string_view s, Encoding mode) {
  // Accepts more than Escape writes, such as "[" in a path, so a spelling chosen by the user can
  // survive. "%" passes without a look at its digits; the callers run Unescape afterwards to check
  // those.
  for (char ch : s) {
    switch (ch) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  // Empty text and a lone ":" both count as valid, and the digits are not limited in number or
  // value.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        // Non-ASCII bytes are not allowed either: userinfo must be percent-encoded.
        return false;
    }
  }
  return true;
}

// The port is checked on the encoded text, before decoding, and stays part of the returned host. A
// bracketed host with a zone is decoded in pieces because the zone may hold more escapes; all
// other hosts go through the one Unescape at the end.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal (RFC 3986, RFC 6874 zones): "[fe80::1%25en0]:80".
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Error::New("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Error::New("invalid port " + Quote(colon_port) + " after host");
    }
    // For "[fe80::1%25en0]:80" zone is 8 and i is 14: the pieces "[fe80::1", "%25en0" and "]:80"
    // decode and join to "[fe80::1%en0]:80".
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      Result<std::string> h1 = Unescape(host.substr(0, zone), Encoding::kHost);
      if (!h1.ok()) return h1.error();
      Result<std::string> h2 = Unescape(host.substr(zone, i - zone), Encoding::kZone);
      if (!h2.ok()) return h2.error();
      Result<std::string> h3 = Unescape(host.substr(i), Encoding::kHost);
      if (!h3.ok()) return h3.error();
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return Error::New("invalid port " + Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Encoding::kHost);
}

Error ParseAuthority(std::string_view authority, Url& url) {
  // The last "@" divides userinfo from host: "a@b@h" has the userinfo "a@b" and the host "h".
  // ValidUserinfo lets "@" through for this reason.
  size_t at = authority.rfind('@');
  Result<std::string> host =
      ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  url.host = std::move(*host);
  if (at == std::string_view::npos) return Error();
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error::New("net/url: invalid userinfo");
  Userinfo user;
  size_t colon = userinfo.find(':');
  // The split comes before decoding, so a "%3A" in the name decodes to a colon of the name.
  // Without a colon, substr takes the whole userinfo.
  Result<std::string> name = Unescape(userinfo.substr(0, colon), Encoding::kUserPassword);
  if (!name.ok()) return name.error();
  user.username = std::move(*name);
  if (colon != std::string_view::npos) {
    Result<std::string> password = Unescape(userinfo.substr(colon + 1), Encoding::kUserPassword);
    if (!password.ok()) return password.error();
    user.password = std::move(*password);
    // Tells "u:@h", with an empty password, from "u@h", with none; Userinfo::String writes the
    // colon back for the first.
    user.has_password = true;
  }
  url.user = std::move(user);
  return Error();
}

// Splits off a leading scheme; "missing protocol scheme" for a leading colon.
Error GetScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  // Letters may stand anywhere, digits and + - . only after the first character. Any other
  // character before a ":" means there is no scheme, and rest is then the whole text: "/a:b" and
  // "1a:b" both end this way.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      scheme = std::string(raw.substr(0, i));
      for (char& s : scheme) {
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
      }
      rest = raw.substr(i + 1);
      return Error();
    }
    break;
  }
  rest = raw;
  return Error();
}

Error ParseWithoutFragment(std::string_view raw, Url& url) {
  // Looks at raw bytes only; an escaped "%0A" is left to Unescape.
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error::New("net/url: invalid control character in URL");
    }
  }
  if (raw == "*") {
    url.path = "*";
    return Error();
  }
  std::string_view rest;
  if (Error err = GetScheme(raw, url.scheme, rest)) return err;

  size_t question = rest.find('?');
  if (!rest.empty() && rest.back() == '?' && question == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      // A rootless path after a scheme is opaque: "mailto:a@b".
      url.opaque = std::string(rest);
      return Error();
    }
    // "a:b/c" would read as a scheme; RFC 3986 forbids it in a relative reference.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error::New("first path segment in URL cannot contain colon");
    }
  }

  const bool slashes = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  const bool triple = rest.size() >= 3 && slashes && rest[2] == '/';
  if ((!url.scheme.empty() || !triple) && slashes) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    if (Error err = ParseAuthority(authority, url)) return err;
  } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
    url.omit_host = true;
  }
  return url.SetEscapedPath(rest);
}

}  // namespace

// A ":" inside the user name is escaped as "%3A", so the one written here is the first and
// ParseAuthority splits at the right place.
std::string Userinfo::String() const {
  std::string s = Escape(username, Encoding::kUserPassword);
  if (has_password) {
    s += ':';
    s += Escape(password, Encoding::kUserPassword);
  }
  return s;
}

// "/a%20b" needs no raw_path, since escaping "/a b" gives it back. "/a%2Fb" decodes to "/a/b",
// which escapes to itself, so the "%2F" would be lost without raw_path. On an error both fields
// keep their old values.
Error Url::SetEscapedPath(std::string_view escaped) {
  Result<std::string> p = Unescape(escaped, Encoding::kPath);
  if (!p.ok()) return p.error();
  path = std::move(*p);
  if (Escape(path, Encoding::kPath) == escaped) {
    raw_path.clear();
  } else {
    raw_path = std::string(escaped);
  }
  return Error();
}

// Works as SetEscapedPath does, with the fragment's wider set of plain characters: "?" and "!"
// stay unescaped here.
Error Url::SetEscapedFragment(std::string_view escaped) {
  Result<std::string> f = Unescape(escaped, Encoding::kFragment);
  if (!f.ok()) return f.error();
  fragment = std::move(*f);
  if (Escape(fragment, Encoding::kFragment) == escaped) {
    raw_fragment.clear();
  } else {
    raw_fragment = std::string(escaped);
  }
  return Error();
}

Result<Url> Url::Parse(std::string_view raw) {
  // The fragment is cut off first: a "?", "/" or ":" after the "#" belongs to it and must not be
  // seen by the other splits.
  size_t hash = raw.find('#');
  std::string_view without_fragment = raw.substr(0, hash);
  Url url;
  if (Error err = ParseWithoutFragment(without_fragment, url)) {
    // Quotes the text without its fragment, as the fault lies there; the error below quotes the
    // whole text, because the fragment is what failed.
    return Error::Wrapped("parse " + Quote(without_fragment) + ": " + err.message(), err);
  }
  if (hash == std::string_view::npos) return url;
  if (Error err = url.SetEscapedFragment(raw.substr(hash + 1))) {
    return Error::Wrapped("parse " + Quote(raw) + ": " + err.message(), err);
  }
  return url;
}

// The fields are public, so path may have changed since raw_path was set. The raw spelling is used
// only while it still decodes to path; otherwise path is escaped afresh.
std::string Url::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Encoding::kPath)) {
    Result<std::string> p = Unescape(raw_path, Encoding::kPath);
    if (p.ok() && *p == path) return raw_path;
  }
  // Escape would turn the "*" of a server-wide request into "%2A".
  if (path == "*") return "*";
  return Escape(path, Encoding::kPath);
}

std::string Url::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Encoding::kFragment)) {
    Result<std::string> f = Unescape(raw_fragment, Encoding::kFragment);
    if (f.ok() && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Encoding::kFragment);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  // With opaque set, user, host and path are not written.
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) out += "//";
        if (user) {
          out += user->String();
          out += '@';
        }
        if (!host.empty()) out += Escape(host, Encoding::kHost);
      }
    }
    std::string p = EscapedPath();
    // Without this slash the host "h" and the path "a" would run together as "ha".
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // A colon in the first segment would read back as a scheme: "./a:b" keeps it a path.
      if (p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    }
    out += p;
  }
  if (force_query || !raw_query.empty()) {
    out += '?';
    out += raw_query;
  }
  if (!fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

std::string Url::Redacted() const {
  if (!user || !user->has_password) return String();
  // The change is made on a copy, so the real password stays in this object. An empty password is
  // masked too, since has_password decides.
  Url copy = *this;
  copy.user->password = "xxxxx";
  return copy.String();
}

namespace {

// Both results are views into host_port and live no longer than its text. The last colon marks a
// port only if nothing but digits follows: "[::1]:80" gives "::1" and "80", and "[::1]" stays
// whole because ":1]" is no port.
void SplitHostPort(std::string_view host_port, std::string_view& host, std::string_view& port) {
  host = host_port;
  port = {};
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
}

// RFC 3986 section 5.2.4 merge and dot-segment removal; the result always starts with "/".
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    // A relative ref replaces what follows the last "/" of the base: "/a/b" and "../d" merge to
    // "/a/../d".
    size_t i = base.rfind('/');
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  // dst begins with a "/" of its own, and a path that starts with "/" adds another after its empty
  // first element. "/a/../d" takes dst through "/", "//a", "/" and "//d", and the erase at the end
  // leaves "/d".
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string_view str = std::string_view(dst).substr(1);
      size_t index = str.rfind('/');
      // Nothing is left to remove: a ".." above the root is dropped, and first keeps the next
      // element from getting a second slash.
      if (index == std::string_view::npos) {
        dst = "/";
        first = true;
      } else {
        dst = "/" + std::string(str.substr(0, index));
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A final "." or ".." names a directory, so "/a/b/.." becomes "/a/" rather than "/a".
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

std::string Url::Hostname() const {
  std::string_view h, p;
  SplitHostPort(host, h, p);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h, p;
  SplitHostPort(host, h, p);
  return std::string(p);
}

std::string Url::RequestUri() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.rfind("//", 0) == 0) {
    // Puts the scheme in front to form an absolute URI. Parse itself never stores such an opaque
    // value, since it treats text with a leading slash as authority or path.
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) {
    result += '?';
    result += raw_query;
  }
  return result;
}

// Drops the error; a caller who needs it can pass raw_query to ParseQuery with an Error pointer.
QueryValues Url::Query() const { return ParseQuery(raw_query); }

// Takes from this URL what ref leaves out, going from scheme to path. The order matters: a ref
// with its own scheme, host or user returns before the base's query or path is looked at.
Url Url::ResolveReference(const Url& ref) const {
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // The path came from a parse, so it is validly escaped and cannot fail here.
    url.SetEscapedPath(ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  // Parse sets opaque only beside a scheme, so this serves a Url filled in by hand; it takes just
  // the scheme from the base.
  if (!ref.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = raw_query;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.raw_fragment = raw_fragment;
    }
  }
  // An opaque base has no path to merge with, so "#f" against "mailto:a@b" keeps "a@b" as it is.
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  url.host = host;
  url.user = user;
  url.SetEscapedPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

Result<Url> Url::Resolve(std::string_view ref) const {
  Result<Url> parsed = Parse(ref);
  if (!parsed.ok()) return parsed.error();
  return ResolveReference(*parsed);
}

Url Url::JoinPath(const std::vector<std::string>& elements) const {
  std::vector<std::string> parts;
  parts.reserve(elements.size() + 1);
  // The elements are read as escaped text, so the base path joins them in the same form.
  parts.push_back(EscapedPath());
  parts.insert(parts.end(), elements.begin(), elements.end());
  std::string p;
  const bool relative = parts[0].empty() || parts[0][0] != '/';
  // A relative URL stays relative, but its elements may not climb above it.
  if (relative) parts[0].insert(0, "/");
  // The views point into parts, so they are made after the slash is inserted, and parts must not
  // change until the join is done.
  std::vector<std::string_view> views(parts.begin(), parts.end());
  p = base::JoinPath(views);
  if (relative) p.erase(0, 1);
  // Without elements this is the URL's own path, whose trailing slash is then kept.
  const std::string& last = parts.back();
  if (!last.empty() && last.back() == '/' && (p.empty() || p.back() != '/')) p += '/';
  Url url = *this;
  if (url.SetEscapedPath(p)) {
    // An element held a malformed escape: keep it as literal text.
    url.path = p;
    // SetEscapedPath left the old spelling in place when it failed.
    url.raw_path.clear();
  }
  return url;
}

std::string PathEscape(std::string_view text) { return Escape(text, Encoding::kPathSegment); }

// A "+" stays a plus here, unlike in QueryUnescape.
Result<std::string> PathUnescape(std::string_view text) {
  return Unescape(text, Encoding::kPathSegment);
}

std::string QueryEscape(std::string_view text) { return Escape(text, Encoding::kQueryComponent); }

Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, Encoding::kQueryComponent);
}

// A pair that fails is skipped and parsing goes on. "a=1&b;c&a=%zz&d" gives "a" with "1" and "d"
// with an empty value, and the error reported is the one about the semicolon.
QueryValues ParseQuery(std::string_view query, Error* first_error) {
  QueryValues values;
  Error first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = Error::New("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // Split before decoding, at the first "=": "k=x=y" is "k" with "x=y", and an escaped "%3D"
    // stays inside the key.
    size_t eq = pair.find('=');
    Result<std::string> key = QueryUnescape(pair.substr(0, eq));
    if (!key.ok()) {
      if (!first) first = key.error();
      continue;
    }
    Result<std::string> value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value.ok()) {
      if (!first) first = value.error();
      continue;
    }
    values[std::move(*key)].push_back(std::move(*value));
  }
  // Written on success as well, so an error from an earlier call does not linger in the caller's
  // variable.
  if (first_error != nullptr) *first_error = first;
  return values;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  // The map's order sorts the keys, and each list keeps its own order. A key with an empty list
  // writes nothing; an empty value writes "k=".
  for (const auto& [key, list] : values) {
    std::string escaped_key = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

}  // namespace quolm::base
