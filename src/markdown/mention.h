// Mentions: entity mentions (@example.com) and hashtags (#travel) become links to their pages
// and are collected per document, never inside code, links or raw HTML.
#pragma once

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quolm::markdown {

inline constexpr char kEntityMentionTrigger = '@';
inline constexpr char kHashtagMentionTrigger = '#';
inline constexpr std::string_view kEntityMentionPattern =
    R"(@([a-zA-Z0-9/_\-]+\.[a-zA-Z0-9/_\-.]+))";
inline constexpr std::string_view kHashtagMentionPattern =
    R"(#([a-zA-Z0-9/_-]*[a-zA-Z/_-][a-zA-Z0-9/_-]*))";

// Link settings of hashtags; empty values mean the defaults.
struct MentionConfig {
  std::string href_prefix = "/tags/";
  std::string href_suffix = "/";

  // The prefix and suffix in effect (the default for an empty value).
  std::string_view TagPrefix() const;
  std::string_view TagSuffix() const;
};

// The defaults: "/tags/" and "/".
const MentionConfig& DefaultMentionConfig();

// Mention kind ("entity", "hashtag") -> names as written, in order, duplicates kept.
using Mentions = std::map<std::string, std::vector<std::string>>;

// "entity" for '@', "hashtag" for '#', "unknown" for anything else.
std::string_view MentionKindName(char trigger);

// A mention found at the start of a line of text.
struct MentionMatch {
  size_t length = 0;      // bytes of the mention, trigger included
  std::string_view name;  // without the trigger
};

// Matches the trigger's pattern at the very start of `text` (which begins with the trigger).
// A final dot is never part of a name, so that a sentence may end right after a mention.
std::optional<MentionMatch> MatchMention(std::string_view text);

// The link of a mention: "https://" + name for entities, prefix + name + suffix for hashtags
// (`config` may be null for the defaults), lower-cased as a whole; empty for other triggers.
std::string ResolveMention(char trigger, std::string_view name, const MentionConfig* config);

// The inline syntax extension that recognises '@' and '#' mentions. Process-wide and
// stateless: the per-document work happens in FinishMentions.
cmark_syntax_extension* MentionSyntaxExtension();

// After parsing: turns mentions inside links and images back into text, gives the others their
// link markup and appends their names to `mentions` in document order.
void FinishMentions(const std::vector<cmark_node*>& custom_inlines, const MentionConfig& config,
                    Mentions& mentions);

// True for a node made by the mention extension; its trigger and name.
bool IsMentionNode(cmark_node* node);

}  // namespace quolm::markdown
