/*
 * Turns heading nodes into custom blocks that carry their own opening and closing tags. For each
 * heading in list order, a trailing attribute block is first cut off the inlines and parsed, then
 * the id is taken from it or derived from the text that remains, and last the inlines move between
 * the new tags. One registry lives for a whole call, so a derived id depends on the headings
 * before it.
 */
#include "markdown/heading_ids.h"

#include "base/html_escape.h"
#include "markdown/cmark_support.h"
#include "markdown/mention.h"

namespace quolm::markdown {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool IsNameByte(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The text a node contributes to an attribute block at the end of a heading, or nullopt when
// the node cannot be part of one.
std::optional<std::string_view> AttributeText(cmark_node* node) {
  if (cmark_node_get_type(node) == CMARK_NODE_TEXT) return Literal(node);
  // A mention keeps its text in its first child; reading it there lets a block whose value was
  // split by a mention be joined again.
  if (IsMentionNode(node)) return Literal(cmark_node_first_child(node));
  return std::nullopt;
}

// Removes a trailing attribute block from the heading's inlines and returns it.
std::optional<HeadingAttributes> TakeAttributes(cmark_node* heading,
                                                std::vector<NodePtr>& removed) {
  // Pieces after the node holding the '{', last first; joined only once a brace is found, so
  // that a long heading costs linear time.
  std::vector<std::string_view> pieces;
  for (cmark_node* node = cmark_node_last_child(heading); node; node = cmark_node_previous(node)) {
    std::optional<std::string_view> text = AttributeText(node);
    if (!text) return std::nullopt;
    // Only the last inline is tested, so an ordinary heading is given up at once. A blank last
    // node passes, and the parser then decides on the joined text.
    if (pieces.empty() && !TrimRight(*text).ends_with('}') && !TrimRight(*text).empty()) {
      return std::nullopt;
    }
    // The brace must lie in a plain text node, as that node may be cut in two below. Taking the
    // last '{' makes "A {x} {#b}" yield "{#b}".
    size_t brace =
        cmark_node_get_type(node) == CMARK_NODE_TEXT ? text->rfind('{') : std::string_view::npos;
    if (brace == std::string_view::npos) {
      pieces.push_back(*text);
      continue;
    }
    std::string block(text->substr(brace));
    // Pieces were collected backwards: the nodes "Title {#a", "_", "b}" leave "b}", "_" in the
    // list, and the reverse walk gives "{#a_b}".
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) block += *it;
    std::optional<HeadingAttributes> attributes = ParseHeadingAttributes(TrimRight(block));
    // The tree is changed only after a successful parse, so text that merely looks like a block
    // stays in the heading.
    if (!attributes) return std::nullopt;
    while (cmark_node* after = cmark_node_next(node)) {
      cmark_node_set_user_data(after, nullptr);  // no longer a mention
      cmark_node_unlink(after);
      removed.emplace_back(after);
    }
    std::string kept(TrimRight(text->substr(0, brace)));
    // In "*Intro* {#x}" the last text node is " {#x}", of which nothing is kept, so the whole node
    // goes.
    if (kept.empty()) {
      cmark_node_unlink(node);
      removed.emplace_back(node);
    } else {
      cmark_node_set_literal(node, kept.c_str());
    }
    return attributes;
  }
  return std::nullopt;
}

// The name is written unescaped, so it must be a literal or consist of characters that IsNameByte
// accepts; the value is escaped here.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  base::AppendHtmlEscaped(out, value, base::HtmlEscape::kQuotedText);
  out += '"';
}

}  // namespace

// "Hello, World_2" gives "hello-world-2". Runs are not collapsed, so "A - B" gives "a---b", and
// bytes outside ASCII are dropped.
std::string HeadingIdBase(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  std::string id;
  for (char c : text.substr(begin, end - begin)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      id += c;
    } else if (c >= 'A' && c <= 'Z') {
      id += static_cast<char>(c - 'A' + 'a');
    } else if (IsSpace(c) || c == '-' || c == '_') {
      id += '-';
    }
  }
  return id.empty() ? "heading" : id;
}

std::string HeadingIdRegistry::Unique(const std::string& base) {
  std::string id = base;
  if (used_.count(id)) {
    int& n = next_suffix_[base];
    // The loop is needed because a suffixed id may already be taken by other text: after "intro-1"
    // and "intro", a second "intro" becomes "intro-2".
    do {
      id = base + "-" + std::to_string(++n);
    } while (used_.count(id));
  }
  used_.insert(id);
  return id;
}

std::optional<HeadingAttributes> ParseHeadingAttributes(std::string_view text) {
  // The length test comes first because front() and back() need a non-empty view.
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string_view body = text.substr(1, text.size() - 2);
  HeadingAttributes attributes;
  bool any = false;
  size_t i = 0;
  auto word_end = [&](size_t from) {
    while (from < body.size() && !IsSpace(body[from]) && body[from] != '{' && body[from] != '}') {
      ++from;
    }
    return from;
  };
  while (true) {
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (i == body.size()) break;
    char c = body[i];
    if (c == '#' || c == '.') {
      size_t end = word_end(i + 1);
      if (end == i + 1) return std::nullopt;
      std::string value(body.substr(i + 1, end - i - 1));
      if (c == '#') {
        attributes.id = std::move(value);
      } else {
        attributes.classes.push_back(std::move(value));
      }
      i = end;
    } else if (IsNameStart(c)) {
      size_t end = i;
      while (end < body.size() && IsNameByte(body[end])) ++end;
      std::string name(body.substr(i, end - i));
      // A name without '=' rejects the whole block, so "{hidden}" remains heading text.
      if (end == body.size() || body[end] != '=') return std::nullopt;
      i = end + 1;
      std::string value;
      // A quoted value may be empty or hold spaces and '}', and runs to the next quote of the same
      // kind, with no escapes; an unquoted one must have at least one character.
      if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
        size_t close = body.find(body[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        value = body.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        size_t value_end = word_end(i);
        if (value_end == i) return std::nullopt;
        value = body.substr(i, value_end - i);
        i = value_end;
      }
      // The last id written wins, so "{#a id=b}" gives "b", whereas classes add up.
      if (name == "id") {
        attributes.id = std::move(value);
      } else if (name == "class") {
        attributes.classes.push_back(std::move(value));
      } else {
        attributes.others.emplace_back(std::move(name), std::move(value));
      }
    } else {
      return std::nullopt;
    }
    // Entries need white space between them: {a="x"b=y} is rejected here.
    if (i < body.size() && !IsSpace(body[i])) return std::nullopt;
    any = true;
  }
  // "{}" and "{ }" are not attribute blocks.
  if (!any) return std::nullopt;
  return attributes;
}

void ApplyHeadingIds(const std::vector<cmark_node*>& headings, std::vector<NodePtr>& removed) {
  HeadingIdRegistry registry;
  for (cmark_node* heading : headings) {
    // This must run before PlainText below, or the block's own words would end up in the derived
    // id.
    std::optional<HeadingAttributes> attributes = TakeAttributes(heading, removed);
    std::string id;
    if (attributes && attributes->id) {
      id = *attributes->id;
      // A written id is used unchanged; recording it makes derived ids of later headings avoid it.
      registry.Use(id);
    } else {
      id = registry.Unique(HeadingIdBase(PlainText(heading)));
    }
    std::string level = std::to_string(cmark_node_get_heading_level(heading));
    std::string open = "<h" + level;
    AppendAttribute(open, "id", id);
    if (attributes) {
      if (!attributes->classes.empty()) {
        std::string classes;
        for (const std::string& name : attributes->classes) {
          if (!classes.empty()) classes += ' ';
          classes += name;
        }
        AppendAttribute(open, "class", classes);
      }
      for (const auto& [name, value] : attributes->others) AppendAttribute(open, name, value);
    }
    open += '>';

    // Block markup around inline content: the renderer puts line breaks around a custom
    // block's own texts, so the tags go in as inline HTML and the block's texts stay empty.
    cmark_node* block = NewNode(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node_append_child(block, NewInlineHtml(open));
    // The inlines must leave the heading before it is freed, because cmark_node_free also frees a
    // node's children.
    MoveChildren(heading, block);
    cmark_node_append_child(block, NewInlineHtml("</h" + level + ">"));
    cmark_node_replace(heading, block);
    // cmark_node_replace unlinks the heading without freeing it. After this line the caller's
    // pointer in `headings` dangles and must not be used again.
    cmark_node_free(heading);
  }
}

}  // namespace quolm::markdown
