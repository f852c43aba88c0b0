// The handler of every command in the catalogue. Group commands print their help; the
// others do the command's work and return an error value for the shell to print.
#pragma once

#include "base/error.h"
#include "cli/command.h"

namespace quolm::cmd::handlers {

using base::Error;
using cli::Command;

// Group commands: print the command's help and end successfully.
Error HelpHandler(Command& c);

Error CmsNewWebsite(Command& c);
Error CmsNewPage(Command& c);
Error CmsAssetAdd(Command& c);
Error CmsAssetLs(Command& c);
Error CmsAssetLookup(Command& c);
Error CmsContentTypeLs(Command& c);
Error CmsContentTypeInspect(Command& c);
Error CmsDataLs(Command& c);
Error CmsDataInspect(Command& c);
Error CmsPageLs(Command& c);
Error CmsPageInspect(Command& c);
Error ThemeLs(Command& c);
Error ThemeInstall(Command& c);
Error ThemePackage(Command& c);
Error ThemeMigrate(Command& c);
Error Build(Command& c);
Error Deploy(Command& c);
Error DevGraph(Command& c);
Error DevMimetype(Command& c);
Error DevRender(Command& c);
Error DevServer(Command& c);

}  // namespace quolm::cmd::handlers
