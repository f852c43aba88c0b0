// Rendering variable expressions against template data: whole sources to text
// (RenderString), and typed single variables to raw values (ResolveValue).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "document/node.h"
#include "templates/variable/expression.h"
#include "templates/variable/functions.h"

namespace quolm::templates::variable {

// Identity of the error a variable yields when nothing resolves; its message is
// "a template variable in %s didn't return a value", followed by " (did you mean %s?)" when
// a close key path exists, and by a line naming the page the value was read from when that
// is another page's data ("  post is the page /blog/hello/").
const base::Error& ErrMissingValue();
base::Error MissingValueError(std::string_view source, std::string_view suggestion = {},
                              std::string_view owner = {});

// Renders every variable of `source` in the given syntax (kDefaultSyntax or kCSSSyntax).
base::Result<std::string> RenderString(std::string_view source, const data::TemplateData& data,
                                       int syntax, const FunctionTables& tables = {});

// RenderString in the default syntax, then the text parsed as an HTML fragment in the context
// of `parent`; the nodes are made in the parent's arena.
base::Result<std::vector<document::Node*>> RenderNodes(std::string_view source,
                                                       const data::TemplateData& data,
                                                       document::Node& parent,
                                                       const FunctionTables& tables = {});

// Evaluates a typed variable ("${ a, b }" alone) to its raw value; null when nothing resolves.
base::Result<data::Value> ResolveValue(std::string_view source, const data::TemplateData& data);

// True for null, and for a list, map or reference that is null.
bool IsMissing(const data::Value& value);

// The `text` function: the value's text form, HTML-escaped.
std::string TextOf(const data::Value& value);
// A function table holding `text`.
const FuncMap& TextFunctions();

}  // namespace quolm::templates::variable
