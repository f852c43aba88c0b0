/*
 * Turns HTML text into arena nodes in stages: bad UTF-8 is replaced, the nesting depth is
 * estimated and refused when over the limit, a per-thread myhtml tree parses the text, and the
 * result is copied node by node into the caller's arena. Document and fragment parsing share these
 * stages and differ in the myhtml node they copy from and in what they return. The myhtml tree is
 * cleaned and reused between parses, so converted nodes hold their own copies of all names and
 * text. Arena nodes are made only after a parse has succeeded, so a refused input adds nothing to
 * the arena.
 */
#include "document/parse.h"

#include <fmt/format.h>
#include <myhtml/myhtml.h>
#include <myhtml/tree.h>

#include <cstring>
#include <string>

#include "base/text.h"

namespace quolm::document {

namespace {

// One parser per thread: pages render in parallel, and a myhtml tree is not thread-safe.
// The tree is cleaned and reused between parses.
class Parser {
 public:
  // A failed setup leaves tree_ null instead of throwing. ReadyTree passes that null on, and the
  // parse functions turn it into an error. Single mode makes myhtml parse on the calling thread.
  Parser() {
    myhtml_ = myhtml_create();
    if (myhtml_ == nullptr || myhtml_init(myhtml_, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != 0) {
      return;
    }
    tree_ = myhtml_tree_create();
    if (tree_ != nullptr && myhtml_tree_init(tree_, myhtml_) != 0) {
      myhtml_tree_destroy(tree_);
      tree_ = nullptr;
    }
  }
  // The tree goes first because it was initialized with myhtml_ and must not outlive it.
  ~Parser() {
    if (tree_ != nullptr) myhtml_tree_destroy(tree_);
    if (myhtml_ != nullptr) myhtml_destroy(myhtml_);
  }
  // A copy would hold the same raw pointers and destroy them a second time.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  myhtml_tree_t* tree() const { return tree_; }

 private:
  myhtml_t* myhtml_ = nullptr;
  myhtml_tree_t* tree_ = nullptr;
};

// The parser is built on a thread's first call and destroyed when that thread ends. The reference
// must not be handed to another thread.
Parser& ThreadParser() {
  thread_local Parser parser;
  return parser;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads at most 16 characters, which is longer than the names it is compared with here. A longer
// name is cut off but still cannot equal one of them. A position at or past the end gives an empty
// name.
std::string LowerTagAt(std::string_view html, size_t pos) {
  std::string tag;
  while (pos < html.size() && tag.size() < 16) {
    char c = html[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>') break;
    tag += AsciiLower(c);
    ++pos;
  }
  return tag;
}

// Void elements have no end tag, so counting their start tags would raise the depth for good: 200
// <br> in a row would look like 200 levels.
bool IsVoidTag(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr", "image",
      "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
  for (std::string_view v : kVoid) {
    if (tag == v) return true;
  }
  return false;
}

// Elements that close themselves when a sibling starts, so they rarely nest; counting them
// would overestimate lists and tables written without end tags.
bool IsSelfClosingByParser(std::string_view tag) {
  static constexpr std::string_view kImplied[] = {"p",  "li", "dt",   "dd",       "option",
                                                  "tr", "td", "th",   "optgroup", "rb",
                                                  "rt", "rp", "html", "head",     "body"};
  for (std::string_view v : kImplied) {
    if (tag == v) return true;
  }
  return false;
}

// A cheap estimate of the deepest element nesting: start tags push, end tags pop. Comments and
// the contents of script, style and similar elements are skipped. It errs on the high side
// only for unusual markup, and serves as a guard against pathological input.
int EstimateNestingDepth(std::string_view html) {
  // For "<div><p><b>x</b></div>" the depth goes to 1 at div, p is left out, b makes it 2, and the
  // end tags bring it back to 1 and 0, so the result is 2.
  int depth = 0;
  int max_depth = 0;
  size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    ++pos;
    if (pos >= html.size()) break;
    if (html.compare(pos, 3, "!--") == 0) {
      size_t end = html.find("-->", pos + 3);
      // An unclosed comment takes in the rest of the input, so no further element can follow.
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    bool closing = html[pos] == '/';
    if (closing) ++pos;
    // A "<" not followed by a letter, as in "a < b" or "<!DOCTYPE", opens no element. The search
    // goes on right after it.
    if (pos >= html.size() || !IsAsciiAlpha(html[pos])) continue;
    std::string tag = LowerTagAt(html, pos);
    size_t end = html.find('>', pos);
    if (end == std::string_view::npos) break;
    bool self_closed = end > pos && html[end - 1] == '/';
    pos = end + 1;
    if (IsVoidTag(tag) || IsSelfClosingByParser(tag)) continue;
    if (closing) {
      // End tags are matched by count, not by name. The floor at zero keeps stray end tags from
      // hiding later nesting: "</div></div><div>" still gives 1.
      if (depth > 0) --depth;
      continue;
    }
    if (self_closed) continue;
    if (tag == "script" || tag == "style" || tag == "textarea" || tag == "title" || tag == "xmp" ||
        tag == "iframe" || tag == "noembed" || tag == "noframes") {
      std::string close = "</" + tag;
      size_t found = pos;
      while (true) {
        found = html.find("</", found);
        if (found == std::string_view::npos) return max_depth;
        if (LowerTagAt(html, found + 2) == tag) break;
        found += 2;
      }
      pos = found;
      continue;
    }
    // After <plaintext> the HTML parser treats everything as text, so there is nothing left to
    // count.
    if (tag == "plaintext") break;
    if (++depth > max_depth) max_depth = depth;
  }
  return max_depth;
}

// An empty Error tests as false and means the input passed. The limit itself is allowed: an
// estimate of 10000 passes and 10001 is refused.
base::Error CheckDepth(std::string_view html) {
  if (EstimateNestingDepth(html) > kMaxNestingDepth) {
    return base::Error::New(
        fmt::format("html nesting too deep: more than {} levels of elements", kMaxNestingDepth));
  }
  return {};
}

// Every namespace other than SVG and MathML, undefined ones included, is treated as HTML.
Namespace ConvertNamespace(myhtml_namespace_t ns) {
  switch (ns) {
    case MyHTML_NAMESPACE_SVG:
      return Namespace::kSvg;
    case MyHTML_NAMESPACE_MATHML:
      return Namespace::kMathMl;
    default:
      return Namespace::kHtml;
  }
}

std::string AttributeNamespace(myhtml_namespace_t ns) {
  switch (ns) {
    case MyHTML_NAMESPACE_XLINK:
      return "xlink";
    case MyHTML_NAMESPACE_XML:
      return "xml";
    case MyHTML_NAMESPACE_XMLNS:
      return "xmlns";
    default:
      return {};
  }
}

// A null pointer gives an empty view whatever the length says, so the callers can build strings
// without checking each myhtml result.
std::string_view View(const char* text, size_t length) {
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

// Building a std::string from a null pointer is undefined behavior, hence the check.
std::string CString(const char* text) { return text == nullptr ? std::string() : text; }

// Converts one myhtml node (not its children); null for nodes we do not keep.
Node* ConvertNode(myhtml_tree_t* tree, myhtml_tree_node_t* source, Arena& arena,
                  const SourceFile* file) {
  myhtml_tag_id_t tag_id = myhtml_node_tag_id(source);
  size_t length = 0;
  switch (tag_id) {
    case MyHTML_TAG__TEXT: {
      // The text is copied because myhtml owns the buffer and reuses it after the tree is cleaned.
      const char* text = myhtml_node_text(source, &length);
      return arena.NewText(std::string(View(text, length)));
    }
    case MyHTML_TAG__COMMENT: {
      const char* text = myhtml_node_text(source, &length);
      return arena.NewComment(std::string(View(text, length)));
    }
    case MyHTML_TAG__DOCTYPE: {
      // The doctype's parts are read from the tree, not from the source node. An identifier
      // becomes an attribute only when myhtml recorded one.
      Node* doctype = arena.NewNode(NodeType::kDoctype, CString(tree->doctype.attr_name));
      if (tree->doctype.attr_public != nullptr) {
        doctype->mutable_attributes().push_back({"", "public", tree->doctype.attr_public});
      }
      if (tree->doctype.attr_system != nullptr) {
        doctype->mutable_attributes().push_back({"", "system", tree->doctype.attr_system});
      }
      return doctype;
    }
    case MyHTML_TAG__UNDEF:
    case MyHTML_TAG__END_OF_FILE:
      // Null tells ConvertChildren to leave out this node together with everything below it.
      return nullptr;
    default:
      break;
  }
  const char* name = myhtml_tag_name_by_id(tree, tag_id, &length);
  Node* element = arena.NewElement(std::string(View(name, length)),
                                   ConvertNamespace(myhtml_node_namespace(source)));
  auto& attributes = element->mutable_attributes();
  // Attributes are appended in myhtml's list order, and nothing is merged or dropped here.
  for (myhtml_tree_attr_t* attr = myhtml_node_attribute_first(source); attr != nullptr;
       attr = myhtml_attribute_next(attr)) {
    size_t key_length = 0;
    size_t value_length = 0;
    const char* key = myhtml_attribute_key(attr, &key_length);
    const char* value = myhtml_attribute_value(attr, &value_length);
    attributes.push_back({AttributeNamespace(myhtml_attribute_namespace(attr)),
                          std::string(View(key, key_length)),
                          std::string(View(value, value_length))});
  }
  // Without a file the element keeps its default span, whose file pointer is null.
  if (file != nullptr) {
    // Elements the parser implied (a missing <body>) have no start tag of their own.
    myhtml_position_t at = myhtml_node_element_position(source);
    if (at.length > 0) {
      element->set_source(
          {file, static_cast<uint32_t>(at.begin), static_cast<uint32_t>(at.length)});
    }
  }
  return element;
}

// Converts the children of `source` (and their subtrees) under `target`, walking by links so
// that depth costs no stack.
void ConvertChildren(myhtml_tree_t* tree, myhtml_tree_node_t* source_root, Node* target_root,
                     Arena& arena, const SourceFile* file) {
  // Throughout the walk, `parent` is the copy of the parent of `source`. For
  // "<ul><li>a</li></ul><p>" the walk goes down to "a", finds no next sibling there or at li,
  // climbs to ul with `parent` back at the target, and then appends p to the target.
  myhtml_tree_node_t* source = myhtml_node_child(source_root);
  Node* parent = target_root;
  while (source != nullptr) {
    Node* converted = ConvertNode(tree, source, arena, file);
    myhtml_tree_node_t* child = converted != nullptr ? myhtml_node_child(source) : nullptr;
    // The copy must be linked before the walk goes down into it, because climbing back relies on
    // its parent().
    if (converted != nullptr) parent->AppendChild(converted);
    if (child != nullptr) {
      source = child;
      parent = converted;
      continue;
    }
    // Climbs until some ancestor has a next sibling. At source_root the climb stops without moving
    // `parent`, since the target root may have no parent of its own.
    while (source != source_root && myhtml_node_next(source) == nullptr) {
      source = myhtml_node_parent(source);
      if (source != source_root) parent = parent->parent();
    }
    if (source == source_root) break;
    source = myhtml_node_next(source);
  }
}

// Cleaning before the parse matters too: a parse that failed returned early and left its remains
// in the tree. Returns null when this thread's parser could not be set up.
myhtml_tree_t* ReadyTree() {
  myhtml_tree_t* tree = ThreadParser().tree();
  if (tree != nullptr) myhtml_tree_clean(tree);
  return tree;
}

// myhtml passes invalid UTF-8 through unchanged; the HTML decoder would make each bad byte a
// U+FFFD, so we do that before parsing.
std::string_view ValidUtf8(std::string_view html, std::string& storage) {
  // Valid input, the usual case, is returned as it came, without a copy. Otherwise the result
  // points into `storage`, which the caller must keep alive until parsing and conversion are done.
  if (base::IsValidUtf8(html)) return html;
  storage.reserve(html.size() + 16);
  for (size_t pos = 0; pos < html.size();) {
    size_t length = 1;
    int32_t rune = base::DecodeRune(html, pos, length);
    if (rune < 0) {
      // These three bytes are U+FFFD in UTF-8, so the text can grow: "a", one bad byte and "b"
      // turn from 3 bytes into 5.
      storage += "\xEF\xBF\xBD";
    } else {
      storage.append(html, pos, length);
    }
    pos += length;
  }
  return storage;
}

}  // namespace

// The depth check has to come before myhtml sees the text, since it exists to avoid the slow parse
// itself. If myhtml reports no document node, the result is an empty document and not an error.
base::Result<Node*> ParseDocument(std::string_view html, Arena& arena, const SourceFile* source) {
  std::string storage;
  html = ValidUtf8(html, storage);
  if (base::Error depth = CheckDepth(html)) return depth;
  myhtml_tree_t* tree = ReadyTree();
  if (tree == nullptr) return base::Error::New("html parser could not be initialized");
  mystatus_t status = myhtml_parse_single(tree, MyENCODING_UTF_8, html.data(), html.size());
  if (status != 0) return base::Error::New(fmt::format("html parse failed (status {})", status));
  Node* document = arena.NewDocument();
  myhtml_tree_node_t* root = myhtml_tree_get_document(tree);
  if (root != nullptr) ConvertChildren(tree, root, document, arena, source);
  // Conversion has copied everything, so the parsed content is dropped now and not held until this
  // thread's next parse.
  myhtml_tree_clean(tree);
  return document;
}

// The arena travels with the root because it owns the nodes. On failure it is released together
// with `result`.
base::Result<Tree> ParseDocument(std::string_view html) {
  Tree result{Arena::Create(), nullptr};
  auto root = ParseDocument(html, *result.arena);
  if (!root.ok()) return root.error();
  result.root = *root;
  return result;
}

base::Result<std::vector<Node*>> ParseFragment(std::string_view html, const Node* context,
                                               Arena& arena, const SourceFile* source) {
  std::string storage;
  html = ValidUtf8(html, storage);
  if (base::Error depth = CheckDepth(html)) return depth;
  myhtml_tree_t* tree = ReadyTree();
  if (tree == nullptr) return base::Error::New("html parser could not be initialized");
  // These defaults stand when the context is null or is not an element.
  myhtml_tag_id_t context_tag = MyHTML_TAG_BODY;
  myhtml_namespace_t context_ns = MyHTML_NAMESPACE_HTML;
  if (context != nullptr && context->type() == NodeType::kElement) {
    switch (context->ns()) {
      case Namespace::kSvg:
        context_ns = MyHTML_NAMESPACE_SVG;
        break;
      case Namespace::kMathMl:
        context_ns = MyHTML_NAMESPACE_MATHML;
        break;
      case Namespace::kHtml:
        break;
    }
    const std::string& name = context->data();
    myhtml_tag_id_t id = myhtml_tag_id_by_name(tree, name.data(), name.size());
    // Unknown (custom) element names behave like an ordinary container.
    if (id == MyHTML_TAG__UNDEF || id >= MyHTML_TAG_LAST_ENTRY) {
      id = context_ns == MyHTML_NAMESPACE_HTML ? MyHTML_TAG_DIV : MyHTML_TAG_SVG;
      if (context_ns == MyHTML_NAMESPACE_MATHML) id = MyHTML_TAG_MATH;
    }
    context_tag = id;
  }
  mystatus_t status = myhtml_parse_fragment_single(tree, MyENCODING_UTF_8, html.data(), html.size(),
                                                   context_tag, context_ns);
  if (status != 0) return base::Error::New(fmt::format("html parse failed (status {})", status));
  // ConvertChildren needs a single parent to append to, so a temporary fragment collects the
  // top-level nodes. It stays in the arena, unlinked, and counts in the arena's size().
  Node* holder = arena.NewFragment();
  // A fragment parse hangs its result under an html root element, so that element's children are
  // the top-level nodes.
  myhtml_tree_node_t* root = myhtml_tree_get_node_html(tree);
  if (root != nullptr) ConvertChildren(tree, root, holder, arena, source);
  myhtml_tree_clean(tree);
  std::vector<Node*> nodes;
  // Detaching makes the next sibling the first child, so the loop keeps source order and ends when
  // the holder is empty.
  while (Node* child = holder->first_child()) {
    child->Detach();
    nodes.push_back(child);
  }
  return nodes;
}

}  // namespace quolm::document
