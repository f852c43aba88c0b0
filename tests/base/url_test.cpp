#include "base/url.h"

#include <gtest/gtest.h>

namespace quolm::base {
namespace {

Url MustParse(std::string_view text) {
  Result<Url> u = Url::Parse(text);
  EXPECT_TRUE(u.ok()) << text << ": " << u.error().message();
  return u.ok() ? *u : Url{};
}

TEST(Url, ParseSplitsComponents) {
  Url u = MustParse("HTTP://user:p%40ss@Example.com:8080/a%20b/c?q=go+lang&x=1#frag%20ment");
  EXPECT_EQ(u.scheme, "http");
  ASSERT_TRUE(u.user.has_value());
  EXPECT_EQ(u.user->username, "user");
  EXPECT_EQ(u.user->password, "p@ss");
  EXPECT_TRUE(u.user->has_password);
  EXPECT_EQ(u.host, "Example.com:8080");
  EXPECT_EQ(u.Hostname(), "Example.com");
  EXPECT_EQ(u.Port(), "8080");
  EXPECT_EQ(u.path, "/a b/c");
  EXPECT_EQ(u.raw_path, "");
  EXPECT_EQ(u.raw_query, "q=go+lang&x=1");
  EXPECT_EQ(u.fragment, "frag ment");
  EXPECT_EQ(u.RequestUri(), "/a%20b/c?q=go+lang&x=1");
  EXPECT_TRUE(u.IsAbs());

  Url encoded = MustParse("http://x/file%20one%26two");
  EXPECT_EQ(encoded.path, "/file one&two");
  EXPECT_EQ(encoded.raw_path, "/file%20one%26two");
  EXPECT_EQ(encoded.EscapedPath(), "/file%20one%26two");

  Url v6 = MustParse("http://[fe80::1%25en0]:80/");
  EXPECT_EQ(v6.host, "[fe80::1%en0]:80");
  EXPECT_EQ(v6.Hostname(), "fe80::1%en0");
  EXPECT_EQ(v6.Port(), "80");

  Url mail = MustParse("mailto:someone@example.com");
  EXPECT_EQ(mail.opaque, "someone@example.com");
  EXPECT_EQ(mail.path, "");

  Url rel = MustParse("../a/b?x");
  EXPECT_FALSE(rel.IsAbs());
  EXPECT_EQ(rel.path, "../a/b");
  EXPECT_EQ(MustParse("///three").path, "///three");
  EXPECT_EQ(MustParse("//host/p").host, "host");
  EXPECT_TRUE(MustParse("file:/home").omit_host);
  EXPECT_TRUE(MustParse("http://x/?").force_query);
}

TEST(Url, StringReserialisesAsWritten) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"http://www.example.com", "http://www.example.com"},
      {"http://www.example.com/", "http://www.example.com/"},
      {"http://x/file%20one%26two", "http://x/file%20one%26two"},
      {"http://x/a b", "http://x/a%20b"},
      {"http://x/a%2fb", "http://x/a%2fb"},
      {"http://x/caf\xc3\xa9", "http://x/caf%C3%A9"},
      {"http://x/#file%20one%26two", "http://x/#file%20one%26two"},
      {"http://x/#a b", "http://x/#a%20b"},
      {"ftp://john%20doe@www.example.com/", "ftp://john%20doe@www.example.com/"},
      {"http://j@ne:password@example.com", "http://j%40ne:password@example.com"},
      {"http://jane:p@ssword@example.com", "http://jane:p%40ssword@example.com"},
      {"http://x/?", "http://x/?"},
      {"http://x/?foo=bar?", "http://x/?foo=bar?"},
      {"HTTPS://X/Y", "https://X/Y"},
      {"mailto:?subject=hi", "mailto:?subject=hi"},
      {"file:///home/user", "file:///home/user"},
      {"file:/home/user", "file:/home/user"},
      {"///three", "///three"},
      {"//host", "//host"},
      {"./a:b", "./a:b"},
      {"/a:b", "/a:b"},
      {"a/b?c#d", "a/b?c#d"},
      {"http://[fe80::1%25en0]/", "http://[fe80::1%25en0]/"},
      {"*", "*"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustParse(c.in).String(), c.want) << c.in;
  }
  Url colon;
  colon.path = "a:b";
  EXPECT_EQ(colon.String(), "./a:b");
}

TEST(Url, ParseErrorsNameTheTextAndTheFault) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"%zz", R"(parse "%zz": invalid URL escape "%zz")"},
      {"a%4", R"(parse "a%4": invalid URL escape "%4")"},
      {"a%", R"(parse "a%": invalid URL escape "%")"},
      {"cache_object:foo/bar",
       R"(parse "cache_object:foo/bar": first path segment in URL cannot contain colon)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
      {"http://us er@x/", R"(parse "http://us er@x/": net/url: invalid userinfo)"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
      {"http://x/#%zz", R"(parse "http://x/#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    Result<Url> u = Url::Parse(c.in);
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_EQ(u.error().message(), c.want);
  }
}

TEST(Url, ResolveReferenceFollowsRfc3986Examples) {
  const Url base = MustParse("http://a/b/c/d;p?q");
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http://x/a/../b", "http://x/b"},
  };
  for (const auto& c : cases) {
    Result<Url> r = base.Resolve(c.ref);
    ASSERT_TRUE(r.ok()) << c.ref;
    EXPECT_EQ(r->String(), c.want) << c.ref;
  }
  EXPECT_EQ(MustParse("/blog/post/").Resolve("./a.png")->String(), "/blog/post/a.png");
  EXPECT_EQ(MustParse("mailto:a@b").Resolve("#x")->String(), "mailto:a@b#x");
  EXPECT_FALSE(base.Resolve("%zz").ok());
}

TEST(Url, RedactedHidesOnlyThePassword) {
  EXPECT_EQ(MustParse("https://user:secret@host/p").Redacted(), "https://user:xxxxx@host/p");
  EXPECT_EQ(MustParse("https://user@host/p").Redacted(), "https://user@host/p");
  EXPECT_EQ(MustParse("https://user:@host/p").Redacted(), "https://user:xxxxx@host/p");
  EXPECT_EQ(MustParse("https://host/p").Redacted(), "https://host/p");
}

TEST(Url, EscapingPerComponent) {
  EXPECT_EQ(PathEscape("a b/c?d;e,f:g@h&i=j+k$"), "a%20b%2Fc%3Fd%3Be%2Cf:g@h&i=j+k$");
  EXPECT_EQ(QueryEscape("a b&c=d/\xc3\xa9~"), "a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(*PathUnescape("a%2Fb+c%C3%A9"), "a/b+c\xc3\xa9");
  EXPECT_EQ(*QueryUnescape("a+b%20c"), "a b c");
  EXPECT_EQ(PathUnescape("x%zz").error().message(), R"(invalid URL escape "%zz")");
  EXPECT_EQ(QueryUnescape("%").error().message(), R"(invalid URL escape "%")");
  EXPECT_EQ(PathUnescape("\xff%").error().message(), R"(invalid URL escape "%")");
}

TEST(Url, QueryValues) {
  Error err;
  QueryValues v = ParseQuery("a=1&b=2&a=3&c&&d=%zz&e=x+y", &err);
  EXPECT_EQ(v, (QueryValues{{"a", {"1", "3"}}, {"b", {"2"}}, {"c", {""}}, {"e", {"x y"}}}));
  EXPECT_EQ(err.message(), R"(invalid URL escape "%zz")");
  ParseQuery("x=1;y=2", &err);
  EXPECT_EQ(err.message(), "invalid semicolon separator in query");
  EXPECT_EQ(MustParse("http://h/?q=1&q=2").Query().at("q").size(), 2u);
  EXPECT_EQ(EncodeQuery({{"b", {"x y"}}, {"a", {"1", "&"}}}), "a=1&a=%26&b=x+y");
}

TEST(Url, JoinPathCleansAndKeepsTrailingSlash) {
  struct Case {
    const char* base;
    std::vector<std::string> elems;
    const char* want;
  };
  const Case cases[] = {
      {"https://go.dev", {"go"}, "https://go.dev/go"},
      {"https://go.dev/a/b", {"../x"}, "https://go.dev/a/x"},
      {"https://go.dev/", {"a/", "b/"}, "https://go.dev/a/b/"},
      {"https://go.dev/a", {"/b", "c d"}, "https://go.dev/a/b/c%20d"},
      {"https://go.dev", {}, "https://go.dev/"},
      {"a", {"../../b"}, "b"},
      {"https://go.dev/a?x=1#f", {"b"}, "https://go.dev/a/b?x=1#f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustParse(c.base).JoinPath(c.elems).String(), c.want) << c.base;
  }
  // A malformed escape in an element is kept as literal text rather than dropping the join.
  Url bad = MustParse("https://x/a").JoinPath({"b%zz"});
  EXPECT_EQ(bad.path, "/a/b%zz");
  EXPECT_EQ(bad.String(), "https://x/a/b%25zz");
}

}  // namespace
}  // namespace quolm::base
