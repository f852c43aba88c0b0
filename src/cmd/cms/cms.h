// Helpers shared by the cms command handlers: loading the website a command names, reading
// its pages, JSON output and text tables.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "data/value.h"
#include "site/page.h"
#include "site/website.h"

namespace quolm::cmd::cms {

using base::Error;
using cli::Command;

// The website of --config, loaded. With `as_url` the option must also read as a URL; its text
// is the settings path either way, so names such as "c#" mean themselves.
base::Result<std::shared_ptr<site::Website>> LoadWebsite(const Command& c, bool as_url = false);

// The website's pages, discovered in its content directory and loaded.
base::Result<site::Pages> LoadedPages(const site::Website& website, std::ostream& w);

// Compact JSON with a final line break.
Error PrintJSON(std::ostream& out, const data::Value& value);

// A table source made of a column function.
class Columns : public cli::ColumnListable {
 public:
  explicit Columns(std::function<std::vector<std::string>(std::string_view)> fn)
      : fn_(std::move(fn)) {}
  std::vector<std::string> ColumnValues(std::string_view column) const override {
    return fn_(column);
  }

 private:
  std::function<std::vector<std::string>(std::string_view)> fn_;
};

// One table line: each cell padded to its width and followed by one space, except the last,
// which is padded and followed by the line break.
std::string Row(const std::vector<std::string_view>& cells, const std::vector<size_t>& widths);

}  // namespace quolm::cmd::cms
