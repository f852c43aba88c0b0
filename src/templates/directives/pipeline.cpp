/*
 * Runs a document through the directives in a fixed order and defines which elements each
 * directive receives. Process asks a directive for its elements, handles them, then asks for
 * further ones until none are left, and moves on to the next directive. Selection is by CSS
 * selectors built from the attribute names and compiled once per directive class and mode. Most of
 * the selectors leave iteration content alone, because the each directive renders every copy
 * through a nested call of Process. The layout and the data are changed in place and shared by the
 * directives that follow.
 */
#include <algorithm>
#include <iostream>

#include "document/helpers.h"
#include "document/match.h"
#include "document/serialize.h"
#include "templates/directives/directive.h"
#include "templates/directives/directives.h"

namespace quolm::templates::directives {

using base::Error;

// The data- form comes first; the short form is added outside strict mode.
std::vector<std::string> AttributeForms(std::string_view name, bool strict) {
  std::vector<std::string> out{"data-qm-" + std::string(name)};
  if (!strict) out.push_back("qm-" + std::string(name));
  return out;
}

// Selects elements carrying one of the directive's attributes, except iteration elements and their
// descendants. For "if" in strict mode this gives [data-qm-if]:not([data-qm-each] [data-qm-if],
// [data-qm-each][data-qm-if]). Evaluating those here would be too early, since the loop variable
// exists only in the per-item render, where the copy no longer has its each attribute and
// therefore matches.
std::vector<std::string> DefaultDirectiveSelectors(const Directive& provider, bool strict) {
  std::vector<std::string> out;
  std::vector<std::string> strict_names = provider.Attributes(true);
  for (const auto& a : strict_names) {
    std::string s = "[" + a + "]:not([data-qm-each] [" + a + "], [data-qm-each][" + a + "])";
    if (!strict) s += ":not([qm-each] [" + a + "], [qm-each][" + a + "])";
    out.push_back(std::move(s));
  }
  if (!strict) {
    for (const auto& a : provider.Attributes(false)) {
      // The non-strict list repeats the strict names, which already have their selectors from the
      // loop above.
      if (std::find(strict_names.begin(), strict_names.end(), a) != strict_names.end()) continue;
      out.push_back("[" + a + "]:not([qm-each] [" + a + "], [qm-each][" + a +
                    "]):not([data-qm-each] [" + a + "], [data-qm-each][" + a + "])");
    }
  }
  return out;
}

namespace {

// The compiled selector group of a directive in one mode, built once per directive class:
// element selection runs for every directive of every render and nested render.
template <typename D>
const document::SelectorGroup* Compiled(const D& d, bool strict) {
  auto compile = [&](bool s) {
    std::string joined;
    for (const auto& selector : d.Selectors(s)) {
      if (!joined.empty()) joined += ", ";
      joined += selector;
    }
    return document::CompileSelector(joined);
  };
  // As a static inside a template this exists once per directive class. Both modes are compiled on
  // first use, so a directive's Selectors must depend on nothing but its class and the mode.
  static const std::shared_ptr<const document::SelectorGroup> groups[2] = {compile(false),
                                                                           compile(true)};
  return groups[strict ? 1 : 0].get();
}

// Considers the layout itself as well as its descendants. Nested renders depend on this: the copy
// made for an item is the layout there and carries directives of its own.
template <typename D>
std::vector<Node*> QueryRootOf(const D& d, const Document& doc) {
  const document::SelectorGroup* group = Compiled(d, doc.strict_mode);
  if (group == nullptr) return {};
  return document::QueryRoot(doc.layout, *group);
}

template <typename D>
std::vector<Node*> QueryAllOf(const D& d, const Document& doc) {
  const document::SelectorGroup* group = Compiled(d, doc.strict_mode);
  if (group == nullptr) return {};
  return document::QueryAll(doc.layout, *group);
}

template <typename D>
std::vector<Node*> DefaultElements(const D& d, const Document& doc) {
  return QueryRootOf(d, doc);
}

std::vector<std::string> Names(std::initializer_list<const char*> names, bool strict) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(std::string("data-qm-") + n);
  if (!strict) {
    for (const char* n : names) out.push_back(std::string("qm-") + n);
  }
  return out;
}

// Matches on the attribute alone, with no exception for iteration content.
std::vector<std::string> PresenceSelectors(std::string_view name, bool strict) {
  std::vector<std::string> out{"[data-qm-" + std::string(name) + "]"};
  if (!strict) out.push_back("[qm-" + std::string(name) + "]");
  return out;
}

}  // namespace

// 1. Include: descendants only, iteration elements themselves included, further passes.
std::vector<std::string> IncludeDirective::Attributes(bool strict) const {
  return Names({"include"}, strict);
}
std::vector<std::string> IncludeDirective::Selectors(bool strict) const {
  // Includes below an iteration element wait for the render of each copy. One on the iteration
  // element itself is resolved now, unlike in the default selection, because iterations expand
  // later in the pipeline.
  std::string s = "[data-qm-include]:not([data-qm-each] [data-qm-include])";
  if (strict) return {s};
  s += ":not([qm-each] [data-qm-include])";
  return {s, "[qm-include]:not([qm-each] [qm-include]):not([data-qm-each] [qm-include])"};
}
std::vector<Node*> IncludeDirective::Elements(Document& doc) const {
  return QueryAllOf(*this, doc);
}
// Counts the pass and queries afresh, which finds the includes brought in by the fragments just
// inserted. The count rises once per pass, not per element, and IncludeDirective::Process fails
// when it reaches the limit.
std::vector<Node*> IncludeDirective::NextElements(Document& doc) const {
  ++doc.include_depth;
  return Elements(doc);
}

// 2. Builtins: the layout root, once.
std::vector<std::string> BuiltinsDirective::Attributes(bool) const { return {}; }
std::vector<std::string> BuiltinsDirective::Selectors(bool) const { return {}; }
std::vector<Node*> BuiltinsDirective::Elements(Document& doc) const {
  if (doc.layout == nullptr) return {};
  return {doc.layout};
}
std::vector<Node*> BuiltinsDirective::NextElements(Document&) const { return {}; }

// 3. Layout data: head meta elements named "layout:...", full pages outside block mode.
std::vector<std::string> LayoutDataDirective::Attributes(bool) const { return {}; }
std::vector<std::string> LayoutDataDirective::Selectors(bool) const {
  return {"head meta[name^='layout:']"};
}
// The copies rendered for iterations are fragments, so they skip this step and use the layout data
// that the full page has put into their data.
std::vector<Node*> LayoutDataDirective::Elements(Document& doc) const {
  if (!doc.IsFullPage() || doc.block_mode) return {};
  return QueryAllOf(*this, doc);
}
std::vector<Node*> LayoutDataDirective::NextElements(Document&) const { return {}; }

// 4. Deprecated: any of the twelve legacy names, both forms always.
const std::vector<std::string>& DeprecatedAttributeNames() {
  static const std::vector<std::string> names{
      "data-qm-not",   "qm-not",   "data-qm-template", "qm-template",
      "data-qm-attr",  "qm-attr",  "data-qm-content",  "qm-content",
      "data-qm-param", "qm-param", "data-qm-query",    "qm-query"};
  return names;
}
std::vector<std::string> DeprecatedDirective::Attributes(bool) const {
  return DeprecatedAttributeNames();
}
std::vector<std::string> DeprecatedDirective::Selectors(bool) const {
  std::vector<std::string> out;
  for (const auto& n : DeprecatedAttributeNames()) out.push_back("[" + n + "]");
  return out;
}
// The plain selectors also match inside iteration elements, and this step runs before any copies
// are made from them.
std::vector<Node*> DeprecatedDirective::Elements(Document& doc) const {
  return QueryRootOf(*this, doc);
}
std::vector<Node*> DeprecatedDirective::NextElements(Document&) const { return {}; }

// 5, 6, 8, 9, 12: default selection.
#define QUOLM_DEFAULT_SELECTION(Name, ...)                                                       \
  std::vector<std::string> Name::Attributes(bool strict) const {                                 \
    return Names({__VA_ARGS__}, strict);                                                         \
  }                                                                                              \
  std::vector<std::string> Name::Selectors(bool strict) const {                                  \
    return DefaultDirectiveSelectors(*this, strict);                                             \
  }                                                                                              \
  std::vector<Node*> Name::Elements(Document& doc) const { return DefaultElements(*this, doc); } \
  std::vector<Node*> Name::NextElements(Document&) const { return {}; }

// These directives take a single pass: matching markup that appears while they run is not selected
// again by the same directive in this render.
QUOLM_DEFAULT_SELECTION(DebugDirective, "debug")
QUOLM_DEFAULT_SELECTION(ConditionalDirective, "if")
QUOLM_DEFAULT_SELECTION(AttributeMapDirective, "attrs")
QUOLM_DEFAULT_SELECTION(BaseDirective, "base")
#undef QUOLM_DEFAULT_SELECTION

// 8. Apply: data-qm-apply, data-qm-with, qm-apply, qm-with.
std::vector<std::string> ApplyDirective::Attributes(bool strict) const {
  // Listing "with" here means that an element with bindings but no apply attribute is selected
  // too.
  return Names({"apply", "with"}, strict);
}
std::vector<std::string> ApplyDirective::Selectors(bool strict) const {
  return DefaultDirectiveSelectors(*this, strict);
}
std::vector<Node*> ApplyDirective::Elements(Document& doc) const {
  return DefaultElements(*this, doc);
}
std::vector<Node*> ApplyDirective::NextElements(Document&) const { return {}; }

// 7. Each: outermost iteration elements only, the root included.
std::vector<std::string> EachDirective::Attributes(bool strict) const {
  return Names({"each"}, strict);
}
std::vector<std::string> EachDirective::Selectors(bool strict) const {
  // Each form is checked against ancestors of both forms, so a qm-each inside a data-qm-each is
  // left to the nested render as well. Strict mode looks at the data- form alone.
  if (strict) return {"[data-qm-each]:not([data-qm-each] [data-qm-each])"};
  return {"[data-qm-each]:not([data-qm-each] [data-qm-each]):not([qm-each] [data-qm-each])",
          "[qm-each]:not([qm-each] [qm-each]):not([data-qm-each] [qm-each])"};
}
std::vector<Node*> EachDirective::Elements(Document& doc) const { return QueryRootOf(*this, doc); }
// One pass is enough, since inner iterations have been expanded by the nested render before a copy
// is inserted.
std::vector<Node*> EachDirective::NextElements(Document&) const { return {}; }

// 10, 11: blocks and pipes, full pages only.
#define QUOLM_FULL_PAGE_SELECTION(Name, name)                                                    \
  std::vector<std::string> Name::Attributes(bool strict) const { return Names({name}, strict); } \
  std::vector<std::string> Name::Selectors(bool strict) const {                                  \
    return PresenceSelectors(name, strict);                                                      \
  }                                                                                              \
  std::vector<Node*> Name::Elements(Document& doc) const {                                       \
    if (!doc.IsFullPage()) return {};                                                            \
    return QueryRootOf(*this, doc);                                                              \
  }                                                                                              \
  std::vector<Node*> Name::NextElements(Document&) const { return {}; }

// Iteration copies have an element as their layout and count as fragments, so blocks and pipes
// wait until the copies are in the full page.
QUOLM_FULL_PAGE_SELECTION(BlockDirective, "block")
QUOLM_FULL_PAGE_SELECTION(PipeDirective, "pipe")
#undef QUOLM_FULL_PAGE_SELECTION

const std::vector<const Directive*>& Pipeline() {
  // The vector holds pointers to these statics, which live until the program ends. Its order is
  // the execution order: includes come first so that later directives see the inserted markup, and
  // layout data comes before the directives that evaluate expressions on it.
  static const IncludeDirective include;
  static const BuiltinsDirective builtins;
  static const LayoutDataDirective layout_data;
  static const DeprecatedDirective deprecated;
  static const DebugDirective debug;
  static const ConditionalDirective conditional;
  static const EachDirective each;
  static const ApplyDirective apply;
  static const AttributeMapDirective attribute_map;
  static const BlockDirective block;
  static const PipeDirective pipe;
  static const BaseDirective base;
  static const std::vector<const Directive*> pipeline{
      &include, &builtins, &layout_data,   &deprecated, &debug, &conditional,
      &each,    &apply,    &attribute_map, &block,      &pipe,  &base};
  return pipeline;
}

namespace {

constexpr std::string_view kStrictPrefix = "data-qm-";

// Keeps the bare word once and drops short forms: "data-qm-not" adds "not", while "qm-not" adds
// nothing.
void AddWord(std::vector<std::string>& words, std::string_view attribute) {
  if (!attribute.starts_with(kStrictPrefix)) return;
  std::string word(attribute.substr(kStrictPrefix.size()));
  if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
}

}  // namespace

const std::vector<std::string>& DirectiveWords() {
  // Built on first use and deliberately left allocated, so the returned reference stays valid even
  // while other statics are being destroyed at exit.
  static const auto* words = [] {
    auto* out = new std::vector<std::string>();
    for (const Directive* d : Pipeline()) {
      // The deprecated names are reported separately by LegacyDirectiveWords.
      if (dynamic_cast<const DeprecatedDirective*>(d) != nullptr) continue;
      for (const std::string& attribute : d->Attributes(/*strict=*/true)) AddWord(*out, attribute);
    }
    // The modifiers belong to no directive's attribute list, apart from any that Attributes
    // already names. The prefix is added because AddWord ignores names without it.
    for (std::string_view modifier : kIterationModifiers) {
      AddWord(*out, std::string(kStrictPrefix) + std::string(modifier));
    }
    return out;
  }();
  return *words;
}

const std::vector<std::string>& LegacyDirectiveWords() {
  static const auto* words = [] {
    auto* out = new std::vector<std::string>();
    // The twelve names shrink to six words, since the short forms are dropped.
    for (const std::string& attribute : DeprecatedAttributeNames()) AddWord(*out, attribute);
    return out;
  }();
  return *words;
}

// The original error stays attached as the cause, while its text closes the new message.
Error WrapVariableError(const Error& err, std::string_view location, const Node* element) {
  return Error::Wrapped("failed rendering variables in " + std::string(location) + ":\n" +
                            document::ElementString(element) + "\n" + err.message(),
                        err);
}

// Shares the arena with the outer document, so nodes finished in the nested render can be moved
// into the outer tree.
Document NestedDocument(const Document& outer, Node* layout, bool block_mode) {
  Document nested;
  nested.layout = layout;
  nested.arena = outer.arena;
  nested.theme = outer.theme;
  nested.tidy_mode = outer.tidy_mode;
  nested.markdown_config = outer.markdown_config;
  nested.plugins = outer.plugins;
  // A nested render accepts both attribute forms whatever the outer mode is, so code that prepares
  // its layout must strip both.
  nested.strict_mode = false;
  nested.block_mode = block_mode;
  // Copied by value: the nested render starts from the passes already taken, but its own passes do
  // not count against its siblings.
  nested.include_depth = outer.include_depth;
  nested.max_render_nodes = outer.max_render_nodes;
  nested.layout_name = outer.layout_name;
  return nested;
}

namespace {

constexpr std::string_view kLocationMark = "\n  in ";

// Adds where the element at fault was written. Nested renders (iterations, includes) report
// first, from the innermost element, so an error is located once.
Error Located(const Error& err, const Node& element) {
  if (err.message().find(kLocationMark) != std::string::npos) return err;
  // Markup made while rendering (Markdown, inserted text) names the element it went into.
  const Node* written = &element;
  while (written != nullptr && written->source().file == nullptr) written = written->parent();
  // With no ancestor that came from a source file there is no location to add, and the error
  // passes through unchanged.
  if (written == nullptr) return err;
  std::string location = document::SourceLocation(*written);
  if (location.empty()) return err;
  return Error::Wrapped(err.message() + std::string(kLocationMark) + location, err);
}

}  // namespace

// Edits the layout in place and returns its HTML; a null w sends directive output to std::cout.
// The first error ends the run and leaves the changes made up to then in the tree and the data.
base::Result<std::string> Process(Document& doc, data::TemplateData& data,
                                  data::TemplateData& user_data, std::ostream* w) {
  std::ostream& out = w ? *w : std::cout;
  if (doc.layout == nullptr) return Error::New("template layout empty, nothing to do");
  // Must come before the directives run, because nested documents copy this setting from the outer
  // one.
  doc.EnsureMarkdownConfig();
  for (const Directive* d : Pipeline()) {
    // The list is taken before any element is handled, so a directive may receive an element that
    // an earlier one has already detached. Its Process has to cope with that, as the include
    // directive does by checking for a parent.
    std::vector<Node*> elements = d->Elements(doc);
    while (!elements.empty()) {
      for (Node* e : elements) {
        if (Error err = d->Process(doc, e, data, user_data, out)) return Located(err, *e);
      }
      // An empty list ends the directive's turn. Include is the one directive here that can return
      // more.
      elements = d->NextElements(doc);
    }
  }
  return document::HTML(*doc.layout);
}

}  // namespace quolm::templates::directives
