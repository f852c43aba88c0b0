/*
 * Wraps cmark-gfm for the Markdown converter: node creation, tree walks, and the source text of
 * the running parse. A SourceScope indexes the text and publishes it through a thread-local
 * pointer, which CurrentParseSource reads during the parse. The tree helpers work on the finished
 * tree and do not use that pointer.
 */
#include "markdown/cmark_support.h"

#include <cmark-gfm-core-extensions.h>

#include <cstring>

#include "markdown/qm_block.h"

namespace quolm::markdown {

namespace {
// Null outside a scope; otherwise points into a live SourceScope, so it must not be kept beyond
// the parse.
thread_local const ParseSource* current_source = nullptr;
}  // namespace

std::mutex& ParseMutex() {
  static std::mutex mutex;
  return mutex;
}

// Must run before extensions are looked up by name; concurrent first callers wait until
// registration is done.
void EnsureCoreExtensionsRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// The node belongs to the caller until it is linked into a tree.
cmark_node* NewNode(cmark_node_type type) {
  return cmark_node_new_with_mem(type, cmark_get_default_mem_allocator());
}

cmark_node* NewText(std::string_view text) {
  // The temporary string supplies the terminating NUL that a view may lack; cmark copies it.
  cmark_node* node = NewNode(CMARK_NODE_TEXT);
  cmark_node_set_literal(node, std::string(text).c_str());
  return node;
}

cmark_node* NewInlineHtml(std::string_view html) {
  cmark_node* node = NewNode(CMARK_NODE_HTML_INLINE);
  cmark_node_set_literal(node, std::string(html).c_str());
  return node;
}

// The view borrows the node's storage and ends when the literal changes or the node is freed.
std::string_view Literal(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? std::string_view(literal) : std::string_view();
}

TreeSurvey SurveyTree(cmark_node* root) {
  TreeSurvey survey;
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    // Containers are visited on entry and exit; without this test each heading would be listed
    // twice.
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        // The results are ignored, but the calls matter: reading makes the node own its copy of
        // the string.
        cmark_node_get_url(node);
        cmark_node_get_title(node);
        break;
      case CMARK_NODE_HEADING:
        survey.headings.push_back(node);
        break;
      case CMARK_NODE_PARAGRAPH:
        survey.paragraphs.push_back(node);
        break;
      case CMARK_NODE_CUSTOM_INLINE:
        survey.custom_inlines.push_back(node);
        break;
      case CMARK_NODE_CODE_BLOCK:
        survey.code_blocks.push_back(node);
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        cmark_node_get_literal(node);
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  return survey;
}

// Keeps the children's order. The nodes must differ, since the loop ends only once `from` is
// empty.
void MoveChildren(cmark_node* from, cmark_node* to) {
  while (cmark_node* child = cmark_node_first_child(from)) {
    cmark_node_unlink(child);
    cmark_node_append_child(to, child);
  }
}

std::string PlainText(cmark_node* node) {
  std::string out;
  cmark_iter* iter = cmark_iter_new(node);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    if (event != CMARK_EVENT_ENTER) continue;
    cmark_node* current = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(current)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        out += Literal(current);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out += '\n';
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  return out;
}

// Defined out of line because the header only forward-declares QuoteIndex, which unique_ptr needs
// complete to destroy.
ParseSource::ParseSource() = default;
ParseSource::~ParseSource() = default;

const ParseSource* CurrentParseSource() { return current_source; }

// The text is not copied, so it must outlive the scope.
SourceScope::SourceScope(std::string_view text) : previous_(current_source) {
  source_.text = text;
  // cmark numbers lines from 1 and ends a line at \n, \r or \r\n; index 0 stays unused.
  source_.line_starts.push_back(0);
  source_.line_starts.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    // Steps over the pair so it counts once: "a\r\nb\n" gives the starts 0, 0, 3, 5.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') source_.line_starts.push_back(i + 1);
  }
  current_source = &source_;
}

// Restores the enclosing scope's source, so nested scopes must end in reverse order on the same
// thread.
SourceScope::~SourceScope() { current_source = previous_; }

}  // namespace quolm::markdown
