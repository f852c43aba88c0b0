/*
 * Renders a fragment from the theme's blocks directory as a nested document and inserts it before
 * the element that names it. The element's attributes and inner HTML reach the fragment as the
 * `block` entry of a copied data set. Failures return before the insertion.
 */
#include "base/path.h"
#include "base/text.h"
#include "document/helpers.h"
#include "document/serialize.h"
#include "templates/directives/directives.h"
#include "templates/directives/include.h"
#include "templates/theme/theme.h"

namespace quolm::templates::directives {

using base::Error;

Error BlockDirective::Process(Document& doc, Node* element, data::TemplateData&,
                              data::TemplateData& user_data, std::ostream& w) const {
  if (element == nullptr) return Error();
  // The blocks directory is a theme setting, so a document without a theme has no blocks.
  if (!doc.theme) {
    return Error::New("qm-block: cannot render block " + base::Quote(element->data()) +
                      " without a theme");
  }
  std::string ref = base::JoinPath(doc.theme->BlocksDirName(), element->data());
  // A copy, so that the `block` key put below stays out of `user_data`, which the nested render
  // also receives.
  data::TemplateData block_data =
      user_data.IsNull() ? data::TemplateData::New() : user_data.Clone();

  auto root = IncludeFragment(doc, *element, ref);
  if (!root.ok()) return root.error();
  Node* block = *root;
  document::ForwardAttributes(element, {block}, {}, ForwardedAttributeSkipKeys());

  data::TemplateData attributes = doc.AttributeData(*element);
  if (element->first_child() != nullptr) {
    attributes.Put("content", data::Value(document::InnerHTML(*element)));
  }
  block_data.Put("block", attributes);

  bool implicit_apply = false;
  if (block->IsElement()) {
    document::Keys keys{"data-qm-apply", "data-qm-with"};
    if (!doc.strict_mode) {
      keys.push_back("qm-apply");
      keys.push_back("qm-with");
    }
    // A root with no apply or with attribute gets an empty apply for the nested render; the flag
    // keeps one written in the fragment from being removed afterwards.
    if (document::GetAttributes(block, keys).empty()) {
      block->mutable_attributes().push_back({"", "data-qm-apply", ""});
      implicit_apply = true;
    }
  }

  Document nested = NestedDocument(doc, block, true);
  auto rendered = directives::Process(nested, block_data, user_data, &w);
  if (!rendered.ok()) return rendered.error();
  if (implicit_apply) document::RemoveAttributes(block, {"data-qm-apply"});

  // Insertion comes first because removal would take away the anchor; without tidy mode the source
  // element stays after the block.
  if (Node* parent = element->parent()) parent->InsertBefore(block, element);
  if (doc.tidy_mode) document::RemoveElement(element);
  return Error();
}

}  // namespace quolm::templates::directives
