// The HTML node tree that templates are rendered on: arena-owned nodes with parent, child and
// sibling links, ordered attributes (duplicates kept in source order) and deep cloning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::document {

enum class NodeType : uint8_t {
  kError,
  kText,
  kDocument,
  kElement,
  kComment,
  kDoctype,
  // Markup written out unchanged by the serializer.
  kRaw,
  // A parentless container whose children are a list of top-level nodes; it serializes as
  // its children only.
  kFragment,
};

// Element namespaces. Attributes carry their own namespace prefix as text (see Attribute).
enum class Namespace : uint8_t { kHtml, kSvg, kMathMl };

struct Attribute {
  // Empty for ordinary attributes; "xlink", "xml" or "xmlns" for the namespaced attributes
  // of foreign content (xlink:href is ns "xlink", key "href").
  std::string ns;
  std::string key;
  std::string value;

  bool operator==(const Attribute&) const = default;
};

class Arena;

// A template file as it was parsed: its name (as the theme names it, "layouts/blog.html") and
// its text. The arena that parsed it keeps it, so that an error can point at the line and
// column of the element at fault.
struct SourceFile {
  std::string name;
  std::string text;
};

// Where an element's start tag was written: a byte range of a source file's text.
struct SourceSpan {
  const SourceFile* file = nullptr;
  uint32_t begin = 0;
  uint32_t length = 0;
};

// One node. Nodes are created by and owned by an Arena; pointers stay valid until the arena
// is destroyed, even after a node is detached from its tree. That is deliberate: directives
// keep processing elements that an earlier step detached.
//
// `data` is the tag name of an element (lower case for HTML elements, as written by the
// parser for foreign ones), the text of a text, comment or raw node, and the name of a
// doctype (whose public and system identifiers are attributes "public" and "system").
class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeType type() const { return type_; }
  Namespace ns() const { return ns_; }
  void set_ns(Namespace ns) { ns_ = ns; }
  const std::string& data() const { return data_; }
  std::string& mutable_data() { return data_; }
  void set_data(std::string data) { data_ = std::move(data); }
  const std::vector<Attribute>& attributes() const { return attributes_; }
  std::vector<Attribute>& mutable_attributes() { return attributes_; }
  // Where the element was written, when it was parsed from a template file (clones keep it).
  const SourceSpan& source() const { return source_; }
  void set_source(SourceSpan source) { source_ = source; }
  // Turns the node into another kind, keeping its links; used to blank a detached element.
  void Reset(NodeType type);

  Node* parent() const { return parent_; }
  Node* first_child() const { return first_child_; }
  Node* last_child() const { return last_child_; }
  Node* prev_sibling() const { return prev_sibling_; }
  Node* next_sibling() const { return next_sibling_; }
  Arena& arena() const { return *arena_; }

  bool IsElement() const { return type_ == NodeType::kElement; }
  // True for an HTML element with this (lower-case) tag name.
  bool IsHtmlElement(std::string_view tag) const {
    return type_ == NodeType::kElement && ns_ == Namespace::kHtml && data_ == tag;
  }
  // The first attribute whose key equals `key` exactly; null when there is none.
  const Attribute* FindAttribute(std::string_view key) const;

  // Tree edits. The inserted node is first detached from wherever it is. Inserting a node
  // into itself or into one of its own descendants would make a cycle: those calls return
  // false and change nothing. A node of another arena may be inserted; this node's arena
  // then keeps that arena alive.
  bool AppendChild(Node* child);
  bool PrependChild(Node* child);
  // Inserts `child` before `reference`, which must be a child of this node (null appends).
  bool InsertBefore(Node* child, Node* reference);
  // Removes the node from its parent; it stays valid and keeps its own children.
  void Detach();
  // Puts `replacement` where this node is and detaches this node.
  bool ReplaceWith(Node* replacement);

  // The parent when it is an element, else null.
  Node* ParentElement() const;
  Node* FirstElementChild() const;
  Node* NextElementSibling() const;
  Node* PrevElementSibling() const;

 private:
  friend class Arena;
  // Appends a fresh, parentless node of the same arena without the checks of AppendChild.
  void LinkLast(Node* child);

  NodeType type_ = NodeType::kError;
  Namespace ns_ = Namespace::kHtml;
  std::string data_;
  std::vector<Attribute> attributes_;
  SourceSpan source_;
  Node* parent_ = nullptr;
  Node* first_child_ = nullptr;
  Node* last_child_ = nullptr;
  Node* prev_sibling_ = nullptr;
  Node* next_sibling_ = nullptr;
  Arena* arena_ = nullptr;
};

// Owns nodes. Every node lives until its arena is destroyed, which frees them all in one flat
// pass (no recursion, whatever the depth of the tree). An arena is used by one thread at a
// time; a parsed tree that several threads share must be treated as read-only and cloned
// (Clone into each render's own arena), never edited or moved.
class Arena : public std::enable_shared_from_this<Arena> {
 public:
  static std::shared_ptr<Arena> Create();
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  Node* NewNode(NodeType type, std::string data = {}, Namespace ns = Namespace::kHtml);
  Node* NewElement(std::string tag, Namespace ns = Namespace::kHtml) {
    return NewNode(NodeType::kElement, std::move(tag), ns);
  }
  Node* NewText(std::string text) { return NewNode(NodeType::kText, std::move(text)); }
  Node* NewComment(std::string text) { return NewNode(NodeType::kComment, std::move(text)); }
  Node* NewDocument() { return NewNode(NodeType::kDocument); }
  Node* NewFragment() { return NewNode(NodeType::kFragment); }

  // A deep copy of `node` (type, namespace, data, attributes, children in order) made in this
  // arena; the copy has no parent and no siblings. `node` may belong to any arena and is only
  // read.
  Node* Clone(const Node& node);

  // Keeps a template file's text for the source spans of the nodes parsed from it.
  const SourceFile* AddSource(std::string name, std::string text);

  // Number of nodes allocated so far.
  size_t size() const { return size_; }
  // Bytes of text and attributes the nodes had when they were made or cloned (later edits
  // are not counted): with size(), a measure of the work a render has done.
  size_t bytes() const { return bytes_; }

 private:
  Arena() = default;
  friend class Node;
  // Keeps `other` alive as long as this arena, because a node of `other` was linked into a
  // tree of this one.
  void Retain(Arena& other);

  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t chunk_capacity_ = 0;
  size_t chunk_used_ = 0;
  size_t size_ = 0;
  size_t bytes_ = 0;
  std::vector<std::shared_ptr<Arena>> retained_;
  std::vector<std::unique_ptr<SourceFile>> sources_;
};

// "layouts/blog.html:15:7 <a href=\"${ p.path }\">": the file, line and column (both from 1,
// the column in characters) and the start tag as written; empty when the element was not
// parsed from a template file.
std::string SourceLocation(const Node& element);
// The line (from 1) of the element's start tag in its source file; 0 when it has none.
size_t SourceLine(const Node& element);

// A parsed document or fragment together with the arena that owns it.
struct Tree {
  std::shared_ptr<Arena> arena;
  Node* root = nullptr;
};

// A deep copy of `node` in the node's own arena (for edits within one render's tree).
Node* CloneElement(const Node& node);

// Replaces `element` by deep clones of `nodes` (inserted in order before it), then detaches
// `element`. Clones are made in `element`'s arena. Nothing happens when `element` has no
// parent, except that it is not detached either.
void OuterHTML(Node& element, const std::vector<Node*>& nodes);

}  // namespace quolm::document
