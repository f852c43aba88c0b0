// Text and attribute helpers shared by the migration rules: legacy value splitting that
// respects ${ ... } spans and quotes, quoted literals, directive names in both forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/node.h"

namespace quolm::templates::migrate::rules {

using document::Attribute;
using document::Node;

std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
// A text as a double-quoted literal of the expression language.
std::string Literal(std::string_view text);
// Plain split at every `delimiter`, pieces untrimmed.
std::vector<std::string> Split(std::string_view text, char delimiter);
// Split at `delimiter` outside ${ ... } spans and quoted sections; pieces trimmed, empty ones
// dropped. After an unterminated span or quote the rest of the text is the last piece.
std::vector<std::string> SplitDelimited(std::string_view text, char delimiter);
// The first "==", "!=" or "~=" outside spans and quotes: its position and text.
std::optional<std::pair<size_t, std::string>> LegacyOperator(std::string_view text);
bool HasComparison(std::string_view text);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// True when the attribute is `qm-<base>` or `data-qm-<base>`, ignoring case.
bool IsDirective(const Attribute& attribute, std::string_view base);
// `data-qm-<base>` when `legacy_name` has the data- prefix, else `qm-<base>`.
std::string DirectiveName(std::string_view legacy_name, std::string_view base);
// The attributes of `element` that are the directive `base`, in order.
std::vector<const Attribute*> Directives(const Node& element, std::string_view base);
// Appends an empty apply attribute (named after `legacy_name`'s form) unless the element has
// qm-apply, data-qm-apply, quolm-template or data-quolm-template.
void EnsureApplyMarker(Node& element, std::string_view legacy_name);
// "${ " + parts (keys, then the fallback as a literal) + " }", wrapped in markdown(...) when
// `markdown`.
std::string OutputExpression(const std::vector<std::string>& keys, std::string_view fallback,
                             bool markdown);

}  // namespace quolm::templates::migrate::rules
