/*
 * Tests how a content type decides where a page is stored. The path template is rendered with the
 * page's creation date and cleaned, the uri resolver adds a suffix, and the result lies in the
 * content directory beside the site file. Validation of the spec, the requirements a page must
 * meet, and listing and lookup on disk are covered too. Many tables hold either the result or the
 * error text in one string, so the wording of errors and the order of checks are fixed here as
 * well.
 */
#include "site/content_type.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "base/time.h"
#include "data/yaml.h"
#include "site/page.h"
#include "site/website.h"
#include "support/process.h"
#include "templates/theme/theme.h"

namespace quolm::site {
namespace {

using base::Error;
using quolm::testing::TempDir;

TEST(ContentTypeTest, PathTemplates) {
  const base::Time date = *base::ParseRfc3339("2025-05-23T15:00:00-07:00");
  struct Case {
    const char* path;
    const char* result;  // the rendered path, or the error
  };
  // Markers with a dash trim the white space beside them, so "a ${- year -} b" gives "a2025b", and
  // a comment renders as nothing. Apart from that an expression must be one bare keyword: pipes,
  // arguments, literals, variables and blocks are refused.
  const Case cases[] = {
      {"blog", "blog"},
      {"blog/${year}/${month}", "blog/2025/05"},
      {"${ day }-${year}", "23-2025"},
      {"a ${- year -} b", "a2025b"},
      {"${/* a note */}x", "x"},
      {"${slug}", "undefined keyword \"slug\""},
      // Names are resolved before the structure is checked, as the template language does.
      {"${ year | slug }", "undefined keyword \"slug\""},
      {"${ year | month }", "keyword expressions cannot be chained"},
      {"${ year 1 }", "keyword \"year\" does not accept arguments"},
      {"${ .Year }", "invalid keyword expression"},
      {"${ $x := year }", "invalid keyword expression"},
      {"${ \"2025\" }", "invalid keyword expression"},
      {"${}", "invalid keyword expression"},
      {"${ year", "invalid keyword expression"},
      {"${ year() }", "invalid keyword expression"},
      {"${ if year }x${ end }", "invalid keyword expression"},
  };
  for (const Case& c : cases) {
    auto r = RenderContentTypePathTemplate(c.path, date);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.result) << c.path;
  }
  Page page;
  EXPECT_EQ(RenderContentTypePath("${year}", &page).error().message(),
            "content-type path template requires page.created_at");
  page.created_at = "yesterday";
  // Just the start is compared, since the rest of the message comes from parsing the date.
  EXPECT_TRUE(RenderContentTypePath("${year}", &page)
                  .error()
                  .message()
                  .starts_with("content-type path template requires valid page.created_at: "));
  // A null page is accepted here because the path has no keyword and so needs no date.
  EXPECT_EQ(*RenderContentTypePath("static/path", nullptr), "static/path");
}

TEST(ContentTypeTest, CleanRelativeURIPathAndTitles) {
  struct Case {
    const char* path;
    const char* result;
  };
  // Outer slashes are dropped. A ".." may cancel an earlier segment but may not climb above the
  // start: "a/.." becomes empty, while "a/../.." is an error. A leading slash does not absorb the
  // "..", so "/../x" fails like "../x".
  const Case cases[] = {
      {"", ""},
      {"/blog/posts/", "blog/posts"},
      {"a//b/./c", "a/b/c"},
      {".", ""},
      {"a/..", ""},
      {"../x", "unsafe relative path \"../x\""},
      {"/../x", "unsafe relative path \"/../x\""},
      {"a/../..", "unsafe relative path \"a/../..\""},
  };
  for (const Case& c : cases) {
    auto r = CleanRelativeURIPath(c.path);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.result) << c.path;
  }
  // After lower-casing, a run of characters other than ASCII letters and digits becomes one
  // separator. Outer white space is trimmed first, but a final "!" still leaves a separator at the
  // end. In the last example "à" and the tab together give a single hyphen.
  EXPECT_EQ(TitleKebab("Hello, World!"), "hello-world-");
  EXPECT_EQ(TitleSnake("Hello, World!"), "hello_world_");
  EXPECT_EQ(TitleKebab("  Déjà\tvu  2 "), "d-j-vu-2");
}

// Decoding is expected to succeed even for a spec that breaks the rules; the callers test those
// through Validate, Ready or ResolvePageURI.
ContentType FromYAML(std::string_view yaml) {
  auto decoded = data::UnmarshalYAML(yaml);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  ContentType ct;
  Error err = ct.Decode(*decoded, false);
  EXPECT_FALSE(err) << err.message();
  return ct;
}

TEST(ContentTypeTest, SpecificationValidation) {
  struct Case {
    const char* spec;
    const char* error;
  };
  // The first row has no layout and still passes, so Validate does not ask for one, although
  // ResolvePageURI treats such a type as incomplete. A path is checked both as a template and as a
  // relative path. Prompt names clash with ids even when only the case differs. Patches are tried
  // on spec.template, so adding a title that is already there fails before a page exists.
  const Case cases[] = {
      {"{format: md, uri_resolver: none, path: 'blog/${year}'}", ""},
      {"{uri_resolver: none}", "content-type spec.format is required"},
      {"{format: html, uri_resolver: none}", "unsupported content type format: html"},
      {"{format: json}", "content-type spec.uri_resolver is required"},
      {"{format: yaml, uri_resolver: random}",
       "content-type spec.uri_resolver \"random\" is not supported"},
      {"{format: yml, uri_resolver: uuid, path: '${slug}'}",
       "content-type spec.path invalid: undefined keyword \"slug\""},
      {"{format: md, uri_resolver: uuid, path: '${ year | month }'}",
       "content-type spec.path invalid: keyword expressions cannot be chained"},
      {"{format: md, uri_resolver: uuid, path: ../outside}",
       "content-type spec.path invalid: unsafe relative path \"../outside\""},
      {"{format: md, uri_resolver: uuid, prompts: [{id: title, name: Title}]}",
       "prompt 1 invalid: prompt name \"Title\" conflicts with id \"title\""},
      {"{format: md, uri_resolver: uuid, template: {title: x},"
       " prompts: [{id: t}], patches: [{op: add, path: page.title, value_ref: t}]}",
       "patch 1 invalid against spec.template: patch 1 add page.title: data: cannot Add "
       "\"title\": key already exists"},
      {"{format: md, uri_resolver: uuid, prompts: [{id: t}],"
       " patches: [{op: add, path: page.title, value_ref: summary}]}",
       "patch 1 invalid: value_ref \"summary\" does not match a prompt"},
  };
  for (const Case& c : cases) {
    ContentType ct = FromYAML(std::string("spec: ") + c.spec);
    EXPECT_EQ(ct.spec.Validate().message(), c.error) << c.spec;
  }
}

TEST(ContentTypeTest, Requirements) {
  // The requires block does not mention a title. It is demanded because title-kabob builds the
  // page's directory name from it.
  ContentType ct = FromYAML(
      "metadata: {name: Link}\n"
      "spec: {layout: post, format: md, uri_resolver: title-kabob,"
      " requires: {content: true, redirect: true, attachment: link}}");
  Page page;
  // Ready reports one problem at a time, so each step below supplies what the last message asked
  // for and expects the next one. Reordering the checks would change these messages.
  EXPECT_EQ(ct.Ready(nullptr).message(), "content-type requires page");
  EXPECT_EQ(ct.Ready(&page).message(), "content-type requires page.title property");
  page.title = "T";
  EXPECT_EQ(ct.Ready(&page).message(), "content-type requires page.content property");
  page.content = "C";
  EXPECT_EQ(ct.Ready(&page).message(), "content-type requires page.redirect property");
  page.redirect = "https://example.com/";
  EXPECT_EQ(ct.Ready(&page).message(),
            "content-type requires page.attachments (expected 1 or more, got 0)");
  Attachment image;
  image.kind = "image";
  page.attachments.push_back(image);
  // The image satisfies the count but not the kind. Once a link is added the page is ready, so the
  // other attachments need not match.
  EXPECT_EQ(ct.Ready(&page).message(), "content-type requires link attachment");
  Attachment link;
  link.kind = "link";
  page.attachments.push_back(link);
  EXPECT_FALSE(ct.Ready(&page));

  // The manual resolver takes the name from the slug, so a page that met every requirement above
  // still fails without one.
  ContentType manual = FromYAML("spec: {format: md, uri_resolver: manual}");
  EXPECT_EQ(manual.Ready(&page).message(), "content-type requires page.slug property");
}

TEST(ContentTypeTest, PageLocations) {
  Website website;
  website.uri = base::Url{.path = "/srv/site/site.yaml"};
  // Returns the path or the error text, so both kinds of outcome can be compared in the same way.
  // The source stands for the file the page was loaded from and matters for drafts.
  auto resolve = [&website](std::string_view spec, const Page& page,
                            std::optional<base::Url> source = std::nullopt) {
    ContentType ct = FromYAML(std::string("metadata: {name: t}\nspec: ") + std::string(spec));
    auto uri = ct.ResolvePageURI(&website, &page, source);
    return uri.ok() ? uri->path : uri.error().message();
  };
  Page page;
  page.created_at = "2025-05-23T15:00:00-07:00";
  page.title = "Hello, World!";
  // The path gives blog/2025, the title gives hello-world-, and format md gives index.md. Below,
  // yml is written with the extension yaml, and the resolver none adds no directory of its own.
  EXPECT_EQ(
      resolve("{layout: post, format: md, uri_resolver: title-kabob, path: 'blog/${year}'}", page),
      "/srv/site/content/blog/2025/hello-world-/index.md");
  EXPECT_EQ(resolve("{layout: post, format: yml, uri_resolver: title_snake}", page),
            "/srv/site/content/hello_world_/index.yaml");
  EXPECT_EQ(resolve("{layout: post, format: json, uri_resolver: none, path: /notes/}", page),
            "/srv/site/content/notes/index.json");
  // The name is created_at in milliseconds since the Unix epoch: 15:00 at -07:00 is 22:00 UTC, or
  // 1748037600 seconds.
  EXPECT_EQ(resolve("{layout: post, format: md, uri_resolver: timestamp}", page),
            "/srv/site/content/1748037600000/index.md");
  // The value changes on each call, so the pattern checks the form of a version 4 UUID: a 4 opens
  // the third group, and 8, 9, a or b the fourth.
  EXPECT_TRUE(std::regex_match(resolve("{layout: post, format: md, uri_resolver: uuid}", page),
                               std::regex("/srv/site/content/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                          "[89ab][0-9a-f]{3}-[0-9a-f]{12}/index.md")));
  // An incomplete content type (no layout) gives way to the default one.
  EXPECT_EQ(resolve("{format: json, uri_resolver: none}", page),
            "/srv/site/content/-/1748037600000/index.md");

  Page slugged = page;
  slugged.slug = "a/b";
  // A slash in the slug is refused under every resolver listed, including those that do not build
  // the name from the slug.
  for (const char* resolver :
       {"manual", "title-kabob", "title_snake", "timestamp", "uuid", "none"}) {
    EXPECT_EQ(
        resolve(std::string("{layout: l, format: md, uri_resolver: ") + resolver + "}", slugged),
        "page.slug cannot contain a slash (a/b)")
        << resolver;
  }
  // This slug has no slash and passes that check, so it is the cleaning of the suffix that must
  // stop it from leaving the content directory.
  slugged.slug = "..";
  EXPECT_EQ(resolve("{layout: l, format: md, uri_resolver: manual}", slugged),
            "page uri suffix invalid: unsafe relative path \"..\"");

  // A draft without slug gets "d" and eleven hex digits, and keeps its directory when it is
  // saved again from its own file.
  Page draft;
  draft.draft = true;
  const std::string manual = "{layout: l, format: md, uri_resolver: manual}";
  std::string first = resolve(manual, draft);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, std::regex("/srv/site/content/(d[0-9a-f]{11})/index.md")))
      << first;
  EXPECT_EQ(resolve(manual, draft, base::Url{.path = first}), first);
  // The kept directory need not look like a generated name.
  EXPECT_EQ(resolve(manual, draft, base::Url{.path = "/srv/site/content/draft-idea/index.md"}),
            "/srv/site/content/draft-idea/index.md");
  // Without the draft flag nothing is generated, and a missing slug or title is an error.
  Page undrafted;
  EXPECT_EQ(resolve(manual, undrafted), "content-type requires page.slug property");
  EXPECT_EQ(resolve("{layout: l, format: md, uri_resolver: title-kabob}", undrafted),
            "content-type requires page.title property");
}

TEST(ContentTypeTest, ListingAndLookup) {
  TempDir dir;
  Website website;
  website.uri = base::Url{.path = dir.Join("site.yaml")};
  // Neither site.yaml nor theme.json is written, as listing needs just their locations to find the
  // types directory.
  website.theme =
      std::make_shared<templates::theme::Theme>(base::Url{.path = dir.Join("theme.json")});
  auto listed = ListContentTypes(website);
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->items.empty());  // no content-types directory

  dir.Write("types/post.yaml",
            "metadata: {name: Blog Post, description: A post}\n"
            "spec: {layout: post, format: md, uri_resolver: title-kabob, path: blog}\n");
  dir.Write("types/link.json",
            R"({"metadata": {"name": "Link"}, "spec": {"layout": "link", "format": "json",)"
            R"( "uri_resolver": "uuid"}})");
  listed = ListContentTypes(website);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  // The order follows the file names, link.json before post.yaml, and not the type names, which
  // would put Blog Post first.
  EXPECT_EQ(listed->ColumnValues("Name"), (std::vector<std::string>{"Link", "Blog Post"}));
  // Column names match in either case. A type without a description gives an empty string, so
  // columns stay aligned by row, while an unknown column gives no values.
  EXPECT_EQ(listed->ColumnValues("description"), (std::vector<std::string>{"", "A post"}));
  EXPECT_TRUE(listed->ColumnValues("Layout").empty());

  std::ostringstream out;
  // The name is matched without regard to case, and the verbose line shows it as written in the
  // definition. Link is not logged, as it is not the type asked for.
  auto found = GetContentTypeByName(website, "blog post", true, out);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->spec.layout, "post");
  EXPECT_EQ(out.str(), "content-type \"Blog Post\" loading\n");

  // Every file of the directory must be a definition.
  dir.Write("types/README.md", "# Types\n");
  EXPECT_EQ(ListContentTypes(website).error().message(), "unsupported file type: .md");
  std::ostringstream failed;
  // Lookup fails although link.json is valid, because an error in listing the directory ends it.
  // The message goes to the stream, and the caller just gets an empty result.
  EXPECT_FALSE(GetContentTypeByName(website, "link", true, failed).has_value());
  EXPECT_EQ(failed.str(), "unsupported file type: .md\n");
}

}  // namespace
}  // namespace quolm::site
