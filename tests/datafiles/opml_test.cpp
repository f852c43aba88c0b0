#include "datafiles/opml.h"

#include <gtest/gtest.h>

#include "data/template_data.h"
#include "feeds/types/opml/opml.h"
#include "support/e2e.h"

namespace quolm::datafiles::opml {
namespace {

TEST(OPMLDataTest, TemplateDataFromOutline) {
  auto read = UnmarshalTemplateData(quolm::testing::ReadFixture("opml/subscriptions.opml"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(data::ToText(read->Get("head.title")), "Subscriptions");
  EXPECT_EQ(data::ToText(read->Get("head.owner_email")), "ann@example.com");
  EXPECT_EQ(data::ToText(read->Get("opml.Local")), "opml");
  EXPECT_EQ(data::ToText(read->Get("body.outlines.1.outlines.1.xmlUrl")), "https://a.org/feed");
  EXPECT_EQ(data::ToText(read->Get("body.outlines.1.isComment")), "true");
  EXPECT_EQ(read->Len("body.outlines"), 2);
  EXPECT_TRUE(read->Get("body.outlines.2.isComment").IsNull());

  EXPECT_FALSE(UnmarshalTemplateData("<opml>").ok());
  const data::TemplateData none = FromOPML(nullptr);
  EXPECT_FALSE(none.IsNull());
  EXPECT_EQ(none.Size(), 0u);
}

// Every cut of a document reads as template data exactly when it reads as OPML.
TEST(OPMLDataTest, TruncatedDocumentsFailAsTheModelDoes) {
  const std::string xml = quolm::testing::ReadFixture("opml/subscriptions.opml");
  for (size_t n = 0; n < xml.size(); ++n) {
    feeds::types::opml::OPML doc;
    base::Error err = doc.Unmarshal(xml.substr(0, n));
    EXPECT_EQ(UnmarshalTemplateData(xml.substr(0, n)).ok(), err.ok()) << n;
  }
}

}  // namespace
}  // namespace quolm::datafiles::opml
