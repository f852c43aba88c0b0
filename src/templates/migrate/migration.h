// A migration run over a theme: load it, optionally copy it to an empty output directory,
// find its layout and fragment templates, and run every rule over every file in turn.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "templates/migrate/types.h"
#include "templates/theme/theme.h"

namespace quolm::templates::migrate {

// The theme's templates: layouts, and fragments (blocks and fragments), each sorted by path.
// Links are used only when they resolve inside the theme's real directory. With `unusable`,
// every .html entry of those directories that is left out (a link leading outside, a
// dangling link, a special file) is added to it as a "failed" result naming it.
base::Result<std::pair<std::vector<File>, std::vector<File>>> DiscoverFiles(
    const theme::Theme& theme, std::vector<Result>* unusable = nullptr);

struct Migration {
  std::string theme_path;  // the theme's configuration file
  std::string output_dir;  // empty: migrate in place
  bool interactive = false;
  std::istream* input = nullptr;   // standard input when null
  std::ostream* output = nullptr;  // standard output when null
  // The default rules when empty.
  std::vector<std::shared_ptr<const Rule>> rules;

  // The report so far and the error that ended the run (ErrInterrupted when the user stopped
  // it). Every rule runs over all files before the next one, each job reading its file fresh.
  std::pair<Status, Error> Run();
};

}  // namespace quolm::templates::migrate
