// Live reload pieces: where the script goes, the event format, and the hub's waits.
#include "devserver/live_reload.h"

#include <gtest/gtest.h>

#include <thread>

namespace quolm::devserver {
namespace {

TEST(InjectReloadScript, GoesBeforeTheLastBodyEndOrAtTheEnd) {
  const std::string tag = "<script src=\"/__quolm/reload.js\" data-generation=\"7\"></script>";
  EXPECT_EQ(ReloadScriptTag(7), tag);
  EXPECT_EQ(InjectReloadScript("<html><body><p>x</p></BODY></html>", 7),
            "<html><body><p>x</p>" + tag + "</BODY></html>");
  // A body end tag inside a comment would hide the script: it goes at the very end.
  EXPECT_EQ(InjectReloadScript("<body><p>x</p></body>\n<!-- </body> -->", 7),
            "<body><p>x</p></body>\n<!-- </body> -->" + tag);
  EXPECT_EQ(InjectReloadScript("<p>no body", 7), "<p>no body" + tag);
  EXPECT_EQ(InjectReloadScript("", 7), tag);
  // Nothing inline: a page whose policy admits only its own scripts runs it.
  EXPECT_EQ(InjectReloadScript("<body></body>", 7).find("<script>"), std::string::npos);
}

TEST(FormatEvent, CarriesTheStateAsJsonUnderAFixedName) {
  EXPECT_EQ(FormatEvent({3, ChangeKind::kPages, ""}),
            "event: reload\ndata: {\"generation\":3,\"message\":\"\",\"warnings\":[]}\n\n");
  EXPECT_EQ(FormatEvent({4, ChangeKind::kStyles, "", {"a\nb"}}),
            "event: css\ndata: {\"generation\":4,\"message\":\"\",\"warnings\":[\"a\\nb\"]}\n\n");
  // A message that tries to end the event and start another stays inside one data field.
  std::string text =
      FormatEvent({5, ChangeKind::kFailed, "bad\r\nevent: reload\r\ndata: 9\r\n\r\n"});
  EXPECT_EQ(text,
            "event: failed\ndata: {\"generation\":5,\"message\":"
            "\"bad\\r\\nevent: reload\\r\\ndata: 9\\r\\n\\r\\n\",\"warnings\":[]}\n\n");
  // Bytes that are not UTF-8 are replaced, not a failure.
  EXPECT_NE(FormatEvent({6, ChangeKind::kFailed, "\xff"}).find("\"message\":\"\xef\xbf\xbd\""),
            std::string::npos);
}

TEST(EventText, SplitsDataOnEveryKindOfLineBreak) {
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {
      {"", "event: e\ndata: \n\n"},
      {"one", "event: e\ndata: one\n\n"},
      {"a\nb", "event: e\ndata: a\ndata: b\n\n"},
      {"a\rb", "event: e\ndata: a\ndata: b\n\n"},
      {"a\r\nb", "event: e\ndata: a\ndata: b\n\n"},
      {"a\n\rb", "event: e\ndata: a\ndata: \ndata: b\n\n"},
      {"x\r\nevent: reload\r\n", "event: e\ndata: x\ndata: event: reload\ndata: \n\n"},
  };
  for (const auto& c : cases) {
    std::string text = EventText("e", c.data);
    EXPECT_EQ(text, c.text) << c.data;
    // Every line is a field this server wrote: the event ends only at the final empty line.
    EXPECT_EQ(text.find_first_of("\r"), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), text.size() - 2);
  }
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
