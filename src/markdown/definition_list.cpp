/*
 * Rewrites top-down a list of paragraph nodes, in place, into custom blocks that render as
 * definition lists. Each paragraph is screened cheaply, split into lines of inline nodes, and
 * classified by its first marker line: terms may come before it, in the preceding paragraph, or
 * already sit in a list just before. The inline nodes are moved, not copied, so the paragraphs are
 * freed only once their content has been taken out. A tag address in the node's user data is the
 * only state carried from one paragraph to the next.
 */
#include "markdown/definition_list.h"

#include <string_view>
#include <vector>

#include "markdown/cmark_support.h"

namespace quolm::markdown {

namespace {

// Marks the blocks this transform makes, so that a following list can join them.
constexpr char kListTag = 0;

using Line = std::vector<cmark_node*>;

// The inlines of a paragraph split at soft line breaks (the breaks are dropped).
std::vector<Line> SplitLines(cmark_node* paragraph) {
  // Starts with one line, so a paragraph without children yields a single empty line; the node
  // pointers still belong to the tree.
  std::vector<Line> lines(1);
  for (cmark_node* node = cmark_node_first_child(paragraph); node; node = cmark_node_next(node)) {
    if (cmark_node_get_type(node) == CMARK_NODE_SOFTBREAK) {
      lines.emplace_back();
    } else {
      lines.back().push_back(node);
    }
  }
  return lines;
}

bool IsDefinitionLine(const Line& line) {
  // The marker must be in a text node: ": x" counts, while ":x" and a lone ":" do not.
  if (line.empty() || cmark_node_get_type(line.front()) != CMARK_NODE_TEXT) return false;
  std::string_view text = Literal(line.front());
  return text.size() >= 2 && text[0] == ':' && (text[1] == ' ' || text[1] == '\t');
}

// Drops the ": " marker from a definition line's first text.
void StripMarker(const Line& line) {
  std::string_view text = Literal(line.front()).substr(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  cmark_node_set_literal(line.front(), std::string(text).c_str());
}

cmark_node* NewList() {
  cmark_node* list = NewNode(CMARK_NODE_CUSTOM_BLOCK);
  cmark_node_set_on_enter(list, "<dl>");
  cmark_node_set_on_exit(list, "</dl>");
  // Only the address serves as the mark; nothing is written through the cast pointer.
  cmark_node_set_user_data(list, const_cast<char*>(&kListTag));
  return list;
}

bool IsList(cmark_node* node) {
  return node && cmark_node_get_type(node) == CMARK_NODE_CUSTOM_BLOCK &&
         cmark_node_get_user_data(node) == &kListTag;
}

// An item whose inline content sits on one line between its tags (<dt>term</dt>).
cmark_node* NewInlineItem(std::string_view tag) {
  cmark_node* item = NewNode(CMARK_NODE_CUSTOM_BLOCK);
  cmark_node_append_child(item, NewInlineHtml("<" + std::string(tag) + ">"));
  return item;
}

void CloseInlineItem(cmark_node* item, std::string_view tag) {
  cmark_node_append_child(item, NewInlineHtml("</" + std::string(tag) + ">"));
}

void MoveLine(const Line& line, cmark_node* to, bool break_before) {
  // Puts back the break that SplitLines left behind in the old paragraph.
  if (break_before) cmark_node_append_child(to, NewNode(CMARK_NODE_SOFTBREAK));
  for (cmark_node* node : line) {
    cmark_node_unlink(node);
    cmark_node_append_child(to, node);
  }
}

void AddTerms(cmark_node* list, const std::vector<Line>& lines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    cmark_node* term = NewInlineItem("dt");
    MoveLine(lines[i], term, false);
    CloseInlineItem(term, "dt");
    cmark_node_append_child(list, term);
  }
}

// Definitions from `lines[first..]`: a marker line starts one, other lines continue it.
void AddDefinitions(cmark_node* list, const std::vector<Line>& lines, size_t first, bool loose) {
  // `lines[first]` must be a marker line, or the first MoveLine would get a null holder.
  cmark_node* holder = nullptr;
  cmark_node* item = nullptr;
  for (size_t i = first; i < lines.size(); ++i) {
    // Taken before StripMarker, after which the line would no longer test as a definition.
    bool starts = IsDefinitionLine(lines[i]);
    if (starts) {
      // A tight item's closing tag is a child node, so it has to wait until the continuation lines
      // are in.
      if (item && !loose) CloseInlineItem(item, "dd");
      StripMarker(lines[i]);
      if (loose) {
        item = NewNode(CMARK_NODE_CUSTOM_BLOCK);
        cmark_node_set_on_enter(item, "<dd>");
        cmark_node_set_on_exit(item, "</dd>");
        holder = NewNode(CMARK_NODE_PARAGRAPH);
        cmark_node_append_child(item, holder);
      } else {
        item = NewInlineItem("dd");
        holder = item;
      }
      cmark_node_append_child(list, item);
    }
    MoveLine(lines[i], holder, !starts);
  }
  if (item && !loose) CloseInlineItem(item, "dd");
}

// Cheap test before any allocation: does a line of the paragraph start with ':'?
bool MayHoldDefinition(cmark_node* paragraph) {
  bool line_start = true;
  for (cmark_node* node = cmark_node_first_child(paragraph); node; node = cmark_node_next(node)) {
    cmark_node_type type = cmark_node_get_type(node);
    // Looser than IsDefinitionLine: ":x" passes here and is turned away in Rewrite.
    if (line_start && type == CMARK_NODE_TEXT && Literal(node).starts_with(':')) return true;
    line_start = type == CMARK_NODE_SOFTBREAK;
  }
  return false;
}

void Rewrite(cmark_node* paragraph) {
  if (!MayHoldDefinition(paragraph)) return;
  std::vector<Line> lines = SplitLines(paragraph);
  // For "Term", ": a", "b", ": c" this ends at 1: one term, then the definitions "a" continued by
  // "b", and "c".
  size_t first_definition = 0;
  while (first_definition < lines.size() && !IsDefinitionLine(lines[first_definition])) {
    ++first_definition;
  }
  if (first_definition == lines.size()) return;

  cmark_node* previous = cmark_node_previous(paragraph);
  cmark_node* list = nullptr;
  if (first_definition > 0) {
    list = NewList();
    AddTerms(list, lines, first_definition);
    AddDefinitions(list, lines, first_definition, false);
  } else if (previous && cmark_node_get_type(previous) == CMARK_NODE_PARAGRAPH) {
    // "Term\n\n: definition": the definition is a paragraph of its own.
    std::vector<Line> terms = SplitLines(previous);
    for (const Line& term : terms) {
      // Returns before any node is made or moved, leaving both paragraphs as they were.
      if (IsDefinitionLine(term) || term.empty()) return;
    }
    list = NewList();
    AddTerms(list, terms, terms.size());
    AddDefinitions(list, lines, 0, true);
    // Its inlines now sit in the terms. The caller's vector still holds this pointer, which is
    // harmless only because document order has already passed it.
    cmark_node_free(previous);
    previous = cmark_node_previous(paragraph);
  } else if (IsList(previous)) {
    AddDefinitions(previous, lines, 0, true);
    cmark_node_free(paragraph);
    return;
  } else {
    return;
  }
  // A list directly before takes over the new items, and the emptied list is freed.
  if (IsList(previous)) {
    MoveChildren(list, previous);
    cmark_node_free(list);
    cmark_node_free(paragraph);
    return;
  }
  // Replacing only unlinks the paragraph, so it still has to be freed.
  cmark_node_replace(paragraph, list);
  cmark_node_free(paragraph);
}

}  // namespace

void ApplyDefinitionLists(const std::vector<cmark_node*>& paragraphs) {
  // Document order matters: a definition paragraph looks back at the list made before it.
  for (cmark_node* paragraph : paragraphs) Rewrite(paragraph);
}

}  // namespace quolm::markdown
