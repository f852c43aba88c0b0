// Linking feeds to their pages, a stage of every build: each feed page's entries, the feed
// pages a partial build must render again, and each feed's Atom file written into the build.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "site/feed.h"
#include "site/page.h"
#include "site/website.h"

namespace quolm::site {

class Build;

// Fills the feed of every page of `pages` that has one with the website's pages it matches,
// newest first; a feed without title, description or byline takes the website's.
base::Error LoadPageFeeds(const Website& website, Pages& pages, std::ostream& w);
// Adds to the build's pages every feed page of the website whose feed matches one of them.
base::Error AddFeedPages(Build& build, std::ostream& w);
// Writes atom.xml for `feed`, the feed of the page at `page_path`, into the build.
base::Error WriteFeedAtom(Build& build, const QuolmFeed& feed, const std::string& page_path,
                          std::ostream& w);

}  // namespace quolm::site
