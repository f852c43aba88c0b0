/*
 * Recognises mentions while cmark parses inline text and finishes them once the tree exists.
 * MatchInline, registered by MentionSyntaxExtension, turns a match into a custom inline node that
 * holds the written text as its child and a tag address as its user data. FinishMentions later
 * reads the kind back from that address, returns mentions inside links to plain text and gives the
 * others their link markup. The work is split this way because a node's ancestors are settled only
 * after parsing.
 */
#include "markdown/mention.h"

#include <re2/re2.h>

#include <mutex>

#include "markdown/cmark_support.h"
#include "markdown/url_escape.h"

namespace quolm::markdown {

namespace {

// Tags stored as user data of mention nodes; their addresses identify the kind.
constexpr char kEntityTag = kEntityMentionTrigger;
constexpr char kHashtagTag = kHashtagMentionTrigger;

// Both patterns are compiled on first use and never freed, so the returned reference stays valid.
// Any trigger other than '@' gets the hashtag pattern, so the caller has to check the trigger
// first, as MatchMention does.
const re2::RE2& Pattern(char trigger) {
  static const auto* patterns = [] {
    re2::RE2::Options options;
    options.set_log_errors(false);
    // RE2 objects cannot be copied, so both are constructed in place inside the pair.
    auto* made = new std::pair<re2::RE2, re2::RE2>(
        std::piecewise_construct, std::forward_as_tuple(kEntityMentionPattern, options),
        std::forward_as_tuple(kHashtagMentionPattern, options));
    return made;
  }();
  return trigger == kEntityMentionTrigger ? patterns->first : patterns->second;
}

// Has to cover every character the two patterns accept, or MatchInline would cut a mention short.
// It may accept more: a dot is collected after '#' too, and the hashtag pattern then stops before
// it.
bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '_' || c == '-' || c == '.';
}

// Characters that may end the local part of an e-mail address: an '@' after one of them
// belongs to an address, which the autolinker turns into a mailto: link.
bool IsEmailLocalByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '+';
}

// Compares addresses, not the characters stored there. Null or foreign user data gives 0, which
// IsMentionNode takes as "not a mention".
char TriggerOf(cmark_node* node) {
  void* data = cmark_node_get_user_data(node);
  if (data == &kEntityTag) return kEntityMentionTrigger;
  if (data == &kHashtagTag) return kHashtagMentionTrigger;
  return 0;
}

cmark_node* MatchInline(cmark_syntax_extension*, cmark_parser*, cmark_node*, unsigned char c,
                        cmark_inline_parser* inline_parser) {
  if (c != kEntityMentionTrigger && c != kHashtagMentionTrigger) return nullptr;
  int offset = cmark_inline_parser_get_offset(inline_parser);
  if (c == kEntityMentionTrigger && offset > 0 &&
      IsEmailLocalByte(cmark_inline_parser_peek_at(inline_parser, offset - 1))) {
    return nullptr;
  }
  // Only name characters can be part of a match, so collecting them bounds the work by the
  // length of the mention rather than of the line.
  std::string candidate(1, static_cast<char>(c));
  for (int pos = offset + 1;; ++pos) {
    unsigned char next = cmark_inline_parser_peek_at(inline_parser, pos);
    if (!IsNameByte(next)) break;
    candidate += static_cast<char>(next);
  }
  std::optional<MentionMatch> match = MatchMention(candidate);
  // Returning before the offset is moved leaves the character unclaimed, for cmark to treat as it
  // otherwise would.
  if (!match) return nullptr;
  cmark_node* node = NewNode(CMARK_NODE_CUSTOM_INLINE);
  cmark_node_set_user_data(
      node, const_cast<char*>(c == kEntityMentionTrigger ? &kEntityTag : &kHashtagTag));
  // The child keeps the trigger: it is the visible link text, and FinishMentions strips the first
  // byte to get the name.
  cmark_node_append_child(node, NewText(std::string_view(candidate).substr(0, match->length)));
  // Moves past exactly the matched bytes. For "@example.com." that is 12, so the final dot is
  // parsed as ordinary text.
  cmark_inline_parser_set_offset(inline_parser, offset + static_cast<int>(match->length));
  return node;
}

// Climbs all the way up, since a mention may sit in emphasis that is itself inside a link.
bool InsideLink(cmark_node* node) {
  for (cmark_node* up = cmark_node_parent(node); up; up = cmark_node_parent(up)) {
    cmark_node_type type = cmark_node_get_type(up);
    if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) return true;
  }
  return false;
}

}  // namespace

// The view may point into this object's own string, so it must not outlive the configuration or a
// change to it.
std::string_view MentionConfig::TagPrefix() const {
  return href_prefix.empty() ? std::string_view("/tags/") : std::string_view(href_prefix);
}

std::string_view MentionConfig::TagSuffix() const {
  return href_suffix.empty() ? std::string_view("/") : std::string_view(href_suffix);
}

const MentionConfig& DefaultMentionConfig() {
  static const MentionConfig config;
  return config;
}

std::string_view MentionKindName(char trigger) {
  if (trigger == kEntityMentionTrigger) return "entity";
  if (trigger == kHashtagMentionTrigger) return "hashtag";
  return "unknown";
}

std::optional<MentionMatch> MatchMention(std::string_view text) {
  if (text.empty() || (text[0] != kEntityMentionTrigger && text[0] != kHashtagMentionTrigger)) {
    return std::nullopt;
  }
  re2::StringPiece whole;
  // One submatch is requested, which is the whole match with its trigger; the name is cut from it
  // afterwards.
  if (!Pattern(text[0]).Match(text, 0, text.size(), re2::RE2::ANCHOR_START, &whole, 1)) {
    return std::nullopt;
  }
  // The name is a view into `text`, so the caller has to keep that text alive.
  MentionMatch match{whole.size(), std::string_view(whole.data(), whole.size()).substr(1)};
  // Length and name shrink together: "@example.com.." first matches 14 bytes and ends with length
  // 12 and the name "example.com".
  while (!match.name.empty() && match.name.back() == '.') {
    match.name.remove_suffix(1);
    --match.length;
  }
  if (match.name.empty()) return std::nullopt;
  return match;
}

std::string ResolveMention(char trigger, std::string_view name, const MentionConfig* config) {
  std::string href;
  if (trigger == kEntityMentionTrigger) {
    href = "https://";
    href += name;
  } else if (trigger == kHashtagMentionTrigger) {
    const MentionConfig& settings = config ? *config : DefaultMentionConfig();
    href += settings.TagPrefix();
    href += name;
    href += settings.TagSuffix();
  }
  // Lowers ASCII letters only, in the configured prefix and suffix as well. With the defaults, '#'
  // and "Travel" give "/tags/travel/".
  for (char& ch : href) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return href;
}

cmark_syntax_extension* MentionSyntaxExtension() {
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* made = cmark_syntax_extension_new("quolm-mention");
    cmark_llist* chars = nullptr;
    cmark_mem* mem = cmark_get_default_mem_allocator();
    // The extension interface lists its trigger characters as pointer-sized integers.
    for (const char trigger : {kEntityMentionTrigger, kHashtagMentionTrigger}) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr)
      void* item = reinterpret_cast<void*>(static_cast<uintptr_t>(trigger));
      chars = cmark_llist_append(mem, chars, item);
    }
    // cmark reads plain text in runs that stop at special characters. Listing the triggers makes a
    // run stop there, so that MatchInline gets to see them.
    cmark_syntax_extension_set_special_inline_chars(made, chars);
    cmark_syntax_extension_set_match_inline_func(made, MatchInline);
    return made;
  }();
  return extension;
}

bool IsMentionNode(cmark_node* node) {
  return cmark_node_get_type(node) == CMARK_NODE_CUSTOM_INLINE && TriggerOf(node) != 0;
}

void FinishMentions(const std::vector<cmark_node*>& custom_inlines, const MentionConfig& config,
                    Mentions& mentions) {
  for (cmark_node* node : custom_inlines) {
    if (!IsMentionNode(node)) continue;
    if (InsideLink(node)) {
      // A link inside a link is not HTML; the mention stays the text it was written as.
      cmark_node* text = cmark_node_first_child(node);
      // The text has to leave the node first, because freeing a node frees its children too.
      cmark_node_unlink(text);
      cmark_node_insert_before(node, text);
      cmark_node_free(node);
      continue;
    }
    char trigger = TriggerOf(node);
    // Taken from the text as written, so the collected name keeps its case although the link is
    // lower-cased.
    std::string_view name = Literal(cmark_node_first_child(node)).substr(1);
    std::string open = "<a href=\"";
    AppendEscapedUrl(open, ResolveMention(trigger, name, &config));
    open += "\" data-quolm-mention>";
    cmark_node_set_on_enter(node, open.c_str());
    cmark_node_set_on_exit(node, "</a>");
    mentions[std::string(MentionKindName(trigger))].emplace_back(name);
  }
}

}  // namespace quolm::markdown
