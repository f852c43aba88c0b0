// Live reload pieces: where the script goes, the event format, and the hub's waits.
#include "devserver/live_reload.h"

#include <gtest/gtest.h>

#include <thread>

namespace quolm::devserver {
namespace {

TEST(InjectReloadScript, GoesBeforeTheLastBodyEndOrAtTheEnd) {
  std::string page = InjectReloadScript("<html><body><p>x</p></BODY></html>", 7);
  size_t script = page.find("<script>(function(){var seen=7;");
  ASSERT_NE(script, std::string::npos) << page;
  EXPECT_EQ(page.find("</BODY></html>"), page.size() - 14);
  EXPECT_LT(script, page.find("</BODY>"));
  EXPECT_EQ(page.rfind("<html><body><p>x</p>", 0), 0u);

  // A body end tag inside a comment would hide the script: it goes at the very end.
  std::string in_comment = InjectReloadScript("<body><p>x</p></body>\n<!-- </body> -->", 1);
  EXPECT_GT(in_comment.find("<script>"), in_comment.find("-->")) << in_comment;

  std::string fragment = InjectReloadScript("<p>no body", 0);
  EXPECT_EQ(fragment.rfind("<p>no body<script>", 0), 0u);
  EXPECT_EQ(fragment.substr(fragment.size() - 9), "</script>");
  EXPECT_EQ(InjectReloadScript("", 0).rfind("<script>", 0), 0u);
}

TEST(FormatEvent, NamesTheKindAndSplitsLines) {
  EXPECT_EQ(FormatEvent({3, ChangeKind::kPages, ""}), "event: reload\ndata: 3\n\n");
  EXPECT_EQ(FormatEvent({4, ChangeKind::kStyles, ""}), "event: css\ndata: 4\n\n");
  EXPECT_EQ(FormatEvent({5, ChangeKind::kFailed, "load: bad\nline two"}),
            "event: failed\ndata: 5 load: bad\ndata: line two\n\n");
}

TEST(ReloadHub, WaitEndsOnPublishTimeoutOrClose) {
  ReloadHub hub;
  EXPECT_EQ(hub.Wait(0, std::chrono::milliseconds(1)).generation, 0u);
  std::thread publisher([&] { hub.Publish(ChangeKind::kStyles); });
  ReloadEvent e = hub.Wait(0, std::chrono::seconds(30));
  publisher.join();
  EXPECT_EQ(e.generation, 1u);
  EXPECT_EQ(e.kind, ChangeKind::kStyles);
  std::thread closer([&] { hub.Close(); });
  hub.Wait(1, std::chrono::seconds(30));
  closer.join();
  EXPECT_TRUE(hub.closed());
}

}  // namespace
}  // namespace quolm::devserver
