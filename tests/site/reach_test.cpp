// Which template text reads more than its own page, and so must be rendered again whenever
// any page changes.
#include "site/reach.h"

#include <gtest/gtest.h>

#include <string>

namespace quolm::site {
namespace {

// Names count only inside expressions and only from their root: plain words, mysite.pages and
// page.site.pages do not match. Reading site.title is fine, but site.pages, build.date, or site or
// build as a whole reaches further.
TEST(ReachesBeyondPage, TellsOwnPageReadsFromReadsOfOtherPages) {
  struct Case {
    std::string text;
    bool reaches;
  };
  // An include or block whose target is an expression counts as reaching, while a literal fragment
  // path does not. An unclosed expression that mentions site.pages still counts, so malformed text
  // leads to an extra render instead of a stale page.
  const Case cases[] = {
      {"<p>plain text about this site and the build</p>", false},
      {"<h1 qm-apply>${ page.title, site.title }</h1>", false},
      {"<a href=\"${ site.byline.href, '/' }\">${ data.nav.main }</a>", false},
      {"<p>${ build.id }</p>", false},
      {"<li qm-each=\"post in ${ page.feed.pages }\"></li>", false},
      {"<li qm-each=\"p in ${ site.pages }\"></li>", true},
      {"<li qm-each=\"p in ${site.pages}\"></li>", true},
      {"<p qm-apply>${ site.pages.length() }</p>", true},
      {"<p qm-apply>${ page.title, site }</p>", true},
      {"<p qm-apply>${ site.keys() }</p>", true},
      {"<time qm-apply>${ build.date }</time>", true},
      {"<pre qm-apply>${ build }</pre>", true},
      {"<div style=\"color: --qm-var(site.pages.1.color)\"></div>", true},
      {"<div style=\"color: --qm-var(site.color)\"></div>", false},
      {"<div qm-include=\"${ page.fragment }\"></div>", true},
      {"<div qm-include=\"fragments/header\"></div>", false},
      {"<my-card qm-block='${ page.block }'></my-card>", true},
      {"<p>${ mysite.pages } ${ page.site.pages }</p>", false},
      {"<p>${ unclosed site.pages", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ReachesBeyondPage(c.text), c.reaches) << c.text;
}

}  // namespace
}  // namespace quolm::site
