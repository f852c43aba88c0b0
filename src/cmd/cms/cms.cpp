// The cms command group: new websites and pages, and listings of pages, assets, data and
// content types.
#include "base/error.h"
#include "cli/command.h"
#include "cmd/handlers.h"

namespace quolm::cmd::handlers {

namespace {

Error NotImplemented(const Command& c) {
  return Error::New("command not implemented yet: " + c.path());
}

}  // namespace

Error CmsNewWebsite(Command& c) { return NotImplemented(c); }
Error CmsNewPage(Command& c) { return NotImplemented(c); }
Error CmsAssetAdd(Command& c) { return NotImplemented(c); }
Error CmsAssetLs(Command& c) { return NotImplemented(c); }
Error CmsAssetLookup(Command& c) { return NotImplemented(c); }
Error CmsContentTypeLs(Command& c) { return NotImplemented(c); }
Error CmsContentTypeInspect(Command& c) { return NotImplemented(c); }
Error CmsDataLs(Command& c) { return NotImplemented(c); }
Error CmsDataInspect(Command& c) { return NotImplemented(c); }
Error CmsPageLs(Command& c) { return NotImplemented(c); }
Error CmsPageInspect(Command& c) { return NotImplemented(c); }

}  // namespace quolm::cmd::handlers
