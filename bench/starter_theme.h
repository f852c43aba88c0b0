// A starter-like theme written to a temporary directory for the benchmarks: a layout with
// head/header/footer includes and an iteration with a condition and apply inside.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/path.h"
#include "base/url.h"
#include "templates/theme/theme.h"

namespace quolm::bench {

using templates::theme::Theme;

// The qm-include values name the fragments without ".html", while the constructor writes them with
// it; rename both together. The paths under page, site and post must match the keys that the
// render benchmark puts in its JSON.
constexpr const char* kLayout = R"h(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="layout:section" content="blog">
<title qm-apply>${ page.title } | ${ site.title }</title>
<link rel="stylesheet" href="/css/site.css">
<div qm-include="fragments/head"></div>
</head>
<body>
<header qm-include="fragments/header"></header>
<main>
<h1 qm-apply>${ page.title }</h1>
<ul class="posts">
<li qm-each="post in ${ page.posts }" qm-if="${ post.published }" class="post">
<a qm-apply href="${ post.url }">${ post.title }</a>
<span qm-apply class="date">${ post.date }</span>
<p qm-apply>${ post.summary }</p>
</li>
</ul>
</main>
<footer qm-include="fragments/footer"></footer>
</body>
</html>
)h";

constexpr const char* kHeader = R"h(<header class="site"><nav>
<a href="/" qm-apply>${ site.title }</a><a href="/blog/">Blog</a><a href="/about/">About</a>
<a href="/tags/">Tags</a><a href="/feed.xml">Feed</a></nav></header>)h";
constexpr const char* kHead =
    R"h(<meta name="description" content="${ page.summary, site.title }" qm-apply>
<meta property="og:title" content="${ page.title }" qm-apply>)h";
constexpr const char* kFooter = R"h(<footer class="site"><p qm-apply>&copy; ${ site.author }</p>
<p>Built with quolmctl</p></footer>)h";

// Owns one temporary directory for its whole lifetime: the constructor fills it and the destructor
// deletes it with everything inside.
struct StarterTheme {
  StarterTheme() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. Write needs root, which is why it is set first.
    char tmpl[] = "/tmp/quolm-theme-bench-XXXXXX";
    root = mkdtemp(tmpl);
    Write("theme.json", "{}");
    Write("layouts/default.html", kLayout);
    Write("fragments/header.html", kHeader);
    Write("fragments/head.html", kHead);
    Write("fragments/footer.html", kFooter);
    // The theme is addressed by its theme.json, not by the directory, and is created only once all
    // its files have been written.
    quolm::base::Url u;
    u.path = root + "/theme.json";
    theme = std::make_shared<Theme>(u);
  }
  ~StarterTheme() { std::filesystem::remove_all(root); }
  // Takes a path relative to root and creates its parent directory first: "layouts/default.html"
  // needs root/layouts to exist.
  void Write(const std::string& rel, const std::string& content) {
    std::string path = root + "/" + rel;
    (void)quolm::base::MkdirAll(quolm::base::DirPath(path));
    (void)quolm::base::WriteFileAtomic(path, content);
  }
  std::string root;
  // Shared because the render benchmark also stores this pointer in each document it processes.
  std::shared_ptr<Theme> theme;
};

}  // namespace quolm::bench
