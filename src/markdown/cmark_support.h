// Plumbing shared by the Markdown extensions around the cmark-gfm library: ownership of its
// objects, the process-wide parse lock, node helpers and the per-parse source the block parser
// peeks at.
#pragma once

#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::markdown {

struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;

// cmark-gfm switches its table of special inline characters on and off around every parse in
// global state, so two parses at once corrupt each other. Every parse holds this lock; rendering
// and tree transforms do not need it.
std::mutex& ParseMutex();

// Registers the GitHub extensions (table, strikethrough, tasklist, autolink) once per process.
void EnsureCoreExtensionsRegistered();

// A new node of `type` from the default allocator (the one our parsers use).
cmark_node* NewNode(cmark_node_type type);
// A text node holding `text`.
cmark_node* NewText(std::string_view text);
// A raw inline HTML node holding `html`.
cmark_node* NewInlineHtml(std::string_view html);

// The literal of a node as a view (empty when it has none).
std::string_view Literal(cmark_node* node);

// The nodes the transforms work on, in document order, found in one walk over the tree.
struct TreeSurvey {
  std::vector<cmark_node*> headings;
  std::vector<cmark_node*> paragraphs;
  std::vector<cmark_node*> custom_inlines;
  std::vector<cmark_node*> code_blocks;
};

// Surveys the tree. On the way it gives every inline literal its own copy: literals point into
// their block's buffer until read, and the transforms move inlines to new blocks and free the
// old ones.
TreeSurvey SurveyTree(cmark_node* root);

// Moves every child of `from` to the end of `to`.
void MoveChildren(cmark_node* from, cmark_node* to);

// The text content of a node: text, code and line breaks of its descendants.
std::string PlainText(cmark_node* node);

// The source being parsed by the current thread, for block parsers that must look beyond the
// current line. Set for the duration of one parse by SourceScope.
class QuoteIndex;

struct ParseSource {
  ParseSource();
  ~ParseSource();
  std::string_view text;
  // Built on first use by the template-block parser.
  mutable std::unique_ptr<QuoteIndex> quotes;
  std::vector<size_t> line_starts;  // byte offset of each line, in cmark's line numbering
};
const ParseSource* CurrentParseSource();

class SourceScope {
 public:
  explicit SourceScope(std::string_view text);
  ~SourceScope();
  SourceScope(const SourceScope&) = delete;
  SourceScope& operator=(const SourceScope&) = delete;

 private:
  ParseSource source_;
  const ParseSource* previous_;
};

}  // namespace quolm::markdown
