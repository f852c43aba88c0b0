/*
 * Answers questions about the document being rendered and turns Markdown values into nodes made in
 * the parent's arena, so that they can join that parent's tree.
 */
#include "templates/directives/document.h"

#include "document/parse.h"
#include "markdown/quolmmark.h"

namespace quolm::templates::directives {

using document::Attribute;
using document::NodeType;

bool Document::IsFragment() const {
  return layout != nullptr && layout->type() != NodeType::kDocument;
}

void Document::EnsureMarkdownConfig() {
  // A configuration that is already set stays, so a nested render keeps the one it got from the
  // outer document.
  if (!markdown_config) markdown_config = markdown::DefaultQuolmMarkConfig();
}

data::TemplateData Document::AttributeData(const Node& element) const {
  data::TemplateData out = data::TemplateData::New();
  for (const Attribute& a : element.attributes()) out.Put(a.key, data::Value(a.value));
  return out;
}

base::Result<std::vector<Node*>> MarkdownContent(
    Node& parent, std::shared_ptr<const markdown::QuolmMarkConfig> config,
    const data::Value& value) {
  markdown::QuolmMark md = markdown::New(std::move(config));
  // The limit is tested before the value is turned into text and parsed, so an oversized value
  // fails with a message first.
  if (data::TextLongerThan(value, data::kMaxValueTextBytes)) {
    return base::Error::New("Markdown content takes more than " +
                            std::to_string(data::kMaxValueTextBytes) + " bytes as text");
  }
  std::string text = value.IsString() ? value.AsString() : data::ToText(value);
  if (base::Error e = md.Parse(text)) return e;
  return document::ParseFragment(md.content, &parent, parent.arena());
}

}  // namespace quolm::templates::directives
