/*
 * Checks that an element with a directive attribute that is no longer supported stops rendering
 * with an error naming that attribute and showing the element. Render processes a whole document
 * and returns just the error.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "document/parse.h"
#include "templates/directives/directive.h"

namespace quolm::templates::directives {
namespace {

base::Error Render(const std::string& html, bool strict) {
  auto tree = document::ParseDocument(html);
  EXPECT_TRUE(tree.ok());
  Document doc;
  doc.arena = tree->arena;
  doc.layout = tree->root;
  doc.strict_mode = strict;
  data::TemplateData data = data::TemplateData::New(), user;
  std::ostringstream w;
  return Process(doc, data, user, &w).error();
}

TEST(DeprecatedDirective, NamesTheFirstLegacyAttributeInEitherFormAndMode) {
  const std::string hint =
      " directive is no longer supported (see 'quolmctl theme migrate' for replacements);\n\n";
  struct Case {
    std::string element;
    bool strict;
    std::string name;
  };
  // Where an element has two such attributes, the first in source order is named. Bare names are
  // reported in strict mode too.
  const Case cases[] = {
      {R"(<p id="a" qm-param="x">t</p>)", false, "qm-param"},
      {R"(<p QM-Query="q" data-qm-not="n"></p>)", true, "qm-query"},
      {R"(<div data-qm-template="t" qm-content="c"></div>)", false, "data-qm-template"},
      {R"(<b qm-attr="a"></b>)", true, "qm-attr"},
  };
  for (const Case& c : cases) {
    base::Error err = Render("<body>" + c.element + "</body>", c.strict);
    std::string element = c.element;
    // The HTML parser lowercases attribute names, so the element in the message differs from the
    // source.
    if (c.name == "qm-query") element = R"(<p qm-query="q" data-qm-not="n"></p>)";
    EXPECT_EQ(err.message(), "the \"" + c.name + "\"" + hint + element) << c.element;
  }
  // Names must match as a whole: "qm-params" is not "qm-param", and unknown qm- names pass.
  EXPECT_TRUE(Render(R"(<body><p qm-params="x" qm-nothing></p></body>)", false).ok());
}

}  // namespace
}  // namespace quolm::templates::directives
