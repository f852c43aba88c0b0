/*
 * Keeps the links of a node tree consistent and owns the memory behind it. Nodes live in arenas
 * and are released only with them, so detaching a node unlinks it but leaves its pointer usable.
 * Public insertions go through InsertBefore, which takes the child out of its old place, refuses
 * cycles and ties the arenas together when a child comes from another one. Cloning copies a
 * subtree along with its source spans, which the location functions later turn into file, line and
 * column.
 */
#include "document/node.h"

#include <algorithm>
#include <utility>

namespace quolm::document {

namespace {

constexpr size_t kFirstChunk = 64;
constexpr size_t kMaxChunk = 4096;

}  // namespace

// Leaves the links and the arena as they are, so the node keeps its place in the tree.
void Node::Reset(NodeType type) {
  type_ = type;
  ns_ = Namespace::kHtml;
  data_.clear();
  attributes_.clear();
  source_ = {};
}

// Compares the key exactly. The pointer refers into the attribute list and stops being valid when
// that list is changed.
const Attribute* Node::FindAttribute(std::string_view key) const {
  for (const Attribute& attribute : attributes_) {
    if (attribute.key == key) return &attribute;
  }
  return nullptr;
}

Node* Node::ParentElement() const {
  return parent_ != nullptr && parent_->type_ == NodeType::kElement ? parent_ : nullptr;
}

Node* Node::FirstElementChild() const {
  Node* child = first_child_;
  while (child != nullptr && child->type_ != NodeType::kElement) child = child->next_sibling_;
  return child;
}

Node* Node::NextElementSibling() const {
  Node* sibling = next_sibling_;
  while (sibling != nullptr && sibling->type_ != NodeType::kElement) {
    sibling = sibling->next_sibling_;
  }
  return sibling;
}

Node* Node::PrevElementSibling() const {
  Node* sibling = prev_sibling_;
  while (sibling != nullptr && sibling->type_ != NodeType::kElement) {
    sibling = sibling->prev_sibling_;
  }
  return sibling;
}

void Node::Detach() {
  // A parentless node is left as it is, which lets InsertBefore call this for new nodes too.
  if (parent_ == nullptr) return;
  // A missing neighbour means the node was at that end of the list, so the parent's first or last
  // pointer moves instead.
  if (prev_sibling_ != nullptr) {
    prev_sibling_->next_sibling_ = next_sibling_;
  } else {
    parent_->first_child_ = next_sibling_;
  }
  if (next_sibling_ != nullptr) {
    next_sibling_->prev_sibling_ = prev_sibling_;
  } else {
    parent_->last_child_ = prev_sibling_;
  }
  parent_ = nullptr;
  prev_sibling_ = nullptr;
  next_sibling_ = nullptr;
}

bool Node::InsertBefore(Node* child, Node* reference) {
  if (child == nullptr || (reference != nullptr && reference->parent_ != this)) return false;
  if (child == this) return false;
  // Only a node with children can be an ancestor of this one; fresh nodes skip the walk.
  if (child->first_child_ != nullptr) {
    for (const Node* ancestor = parent_; ancestor != nullptr; ancestor = ancestor->parent_) {
      if (ancestor == child) return false;
    }
  }
  // Must come before Detach: a child put before itself would otherwise end up linked to itself.
  if (child == reference) return true;
  // Must come before the neighbours are read. If the child already stands right before
  // `reference`, or is the last child being appended again, the old links would name the child as
  // its own neighbour.
  child->Detach();
  // The child's memory belongs to its own arena, which this tree must now keep alive.
  if (child->arena_ != arena_) arena_->Retain(*child->arena_);
  child->parent_ = this;
  child->next_sibling_ = reference;
  child->prev_sibling_ = reference != nullptr ? reference->prev_sibling_ : last_child_;
  if (child->prev_sibling_ != nullptr) {
    child->prev_sibling_->next_sibling_ = child;
  } else {
    first_child_ = child;
  }
  if (reference != nullptr) {
    reference->prev_sibling_ = child;
  } else {
    last_child_ = child;
  }
  return true;
}

void Node::LinkLast(Node* child) {
  // Does none of InsertBefore's checks: the child must be new, without parent or siblings, and
  // from the same arena, as the nodes Clone makes are.
  child->parent_ = this;
  child->prev_sibling_ = last_child_;
  if (last_child_ != nullptr) {
    last_child_->next_sibling_ = child;
  } else {
    first_child_ = child;
  }
  last_child_ = child;
}

bool Node::AppendChild(Node* child) { return InsertBefore(child, nullptr); }

bool Node::PrependChild(Node* child) { return InsertBefore(child, first_child_); }

bool Node::ReplaceWith(Node* replacement) {
  if (parent_ == nullptr || replacement == this) return replacement == this;
  // The replacement goes in while this node still marks the position. If that is refused, the tree
  // is unchanged and this node stays.
  if (!parent_->InsertBefore(replacement, this)) return false;
  Detach();
  return true;
}

std::shared_ptr<Arena> Arena::Create() { return std::shared_ptr<Arena>(new Arena()); }

Arena::~Arena() = default;

Node* Arena::NewNode(NodeType type, std::string data, Namespace ns) {
  if (chunk_used_ == chunk_capacity_) {
    // Chunks hold 64, 128, 256 and so on up to 4096 nodes, then stay at that size. A full chunk is
    // never resized, so node pointers stay valid as the arena grows.
    chunk_capacity_ = chunk_capacity_ == 0 ? kFirstChunk : std::min(chunk_capacity_ * 2, kMaxChunk);
    chunks_.push_back(std::make_unique<Node[]>(chunk_capacity_));
    chunk_used_ = 0;
  }
  Node* node = &chunks_.back()[chunk_used_++];
  ++size_;
  // Read before `data` is moved from below.
  bytes_ += data.size();
  node->type_ = type;
  node->ns_ = ns;
  node->data_ = std::move(data);
  node->arena_ = this;
  return node;
}

void Arena::Retain(Arena& other) {
  for (const auto& kept : retained_) {
    if (kept.get() == &other) return;
  }
  // The other arena must itself be held by a shared_ptr, as those from Create are.
  retained_.push_back(other.shared_from_this());
}

const SourceFile* Arena::AddSource(std::string name, std::string text) {
  // Each file has its own allocation, so the pointers in source spans survive growth of the list.
  sources_.push_back(std::make_unique<SourceFile>(SourceFile{std::move(name), std::move(text)}));
  return sources_.back().get();
}

Node* Arena::Clone(const Node& node) {
  // Copies keep their source spans, which point into the other arena's source files.
  if (node.arena_ != this && node.arena_ != nullptr && !node.arena_->sources_.empty()) {
    Retain(*node.arena_);
  }
  auto copy_one = [this](const Node& source) {
    Node* copy = NewNode(source.type_, source.data_, source.ns_);
    copy->attributes_ = source.attributes_;
    copy->source_ = source.source_;
    for (const Attribute& a : source.attributes_) bytes_ += a.key.size() + a.value.size();
    return copy;
  };
  // Walks the source by its links rather than by recursion, so depth costs no stack.
  Node* root = copy_one(node);
  const Node* source = &node;
  Node* target = root;
  while (true) {
    // `target` is at each step the copy of `source`, and both move together. For
    // <a><b></b><c></c></a>, b is copied under a, c is linked after b through b's parent, and the
    // climb from c ends at a.
    if (source->first_child_ != nullptr) {
      source = source->first_child_;
      Node* copy = copy_one(*source);
      target->LinkLast(copy);
      target = copy;
      continue;
    }
    // Stops at the starting node, so its own siblings are not copied.
    while (source != &node && source->next_sibling_ == nullptr) {
      source = source->parent_;
      target = target->parent_;
    }
    if (source == &node) break;
    source = source->next_sibling_;
    Node* copy = copy_one(*source);
    target->parent_->LinkLast(copy);
    target = copy;
  }
  return root;
}

Node* CloneElement(const Node& node) { return node.arena().Clone(node); }

namespace {

bool HasSource(const SourceSpan& span) {
  // Also keeps the text accesses in LineAndColumn and SourceLocation within the file, so both need
  // this checked first.
  return span.file != nullptr && span.begin + span.length <= span.file->text.size();
}

// Line and column (from 1; the column in characters) of the span's start.
std::pair<size_t, size_t> LineAndColumn(const SourceSpan& span) {
  std::string_view text = span.file->text;
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < span.begin; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;  // counts characters, not the continuation bytes of one
    }
  }
  return {line, column};
}

}  // namespace

std::string SourceLocation(const Node& element) {
  const SourceSpan& span = element.source();
  if (!HasSource(span)) return "";
  auto [line, column] = LineAndColumn(span);
  return span.file->name + ":" + std::to_string(line) + ":" + std::to_string(column) + " " +
         span.file->text.substr(span.begin, span.length);
}

size_t SourceLine(const Node& element) {
  // Lines count from 1, so 0 can stand for no known source.
  return HasSource(element.source()) ? LineAndColumn(element.source()).first : 0;
}

void OuterHTML(Node& element, const std::vector<Node*>& nodes) {
  Node* parent = element.parent();
  if (parent == nullptr) return;
  for (const Node* node : nodes) {
    // Inserting each copy before the element keeps the order of `nodes`. The originals stay where
    // they are, and `element` itself may be among them since it is detached only afterwards.
    if (node != nullptr) parent->InsertBefore(element.arena().Clone(*node), &element);
  }
  element.Detach();
}

}  // namespace quolm::document
