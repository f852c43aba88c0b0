/*
 * Tests the rewrite rules one by one on small parsed fragments, with no theme or migration run
 * around them. Each row of the parameter table names a rule, its input and either the expected
 * fragment or the message of a refusal. One parameterised body parses the input, finds the
 * candidate through the rule's own selectors, calls Propose and then Apply, and compares the tree.
 * Two further tests cover the default rules against markup already in current form, and candidates
 * without an element.
 */
#include "templates/migrate/rules/rules.h"

#include <gtest/gtest.h>

#include "document/match.h"
#include "document/parse.h"
#include "document/serialize.h"

namespace quolm::templates::migrate::rules {
namespace {

using document::Node;

struct Case {
  // Becomes the suffix of the test name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  std::string name;
  std::shared_ptr<const Rule> rule;
  std::string html;
  // The fragment after Apply, or the message of the manual migration error.
  std::string want;
  // Set when the rule must refuse: want is then compared with the extracted manual message, and
  // the fragment must stay as it was.
  bool manual = false;
};

// root points at a node made by the arena, so both travel together and the arena lives as long as
// the tree is used.
struct Parsed {
  std::shared_ptr<document::Arena> arena = document::Arena::Create();
  Node* root = nullptr;
};

Parsed Parse(const std::string& html) {
  Parsed p;
  // Under the HTML parsing rules a template context accepts elements such as table rows without
  // their usual parents, so a case can start directly at the candidate.
  Node* context = p.arena->NewElement("template");
  auto nodes = document::ParseFragment(html, context, *p.arena);
  EXPECT_TRUE(nodes.ok());
  p.root = p.arena->NewDocument();
  for (Node* n : *nodes) p.root->AppendChild(n);
  return p;
}

template <typename R>
std::shared_ptr<const Rule> Make() {
  return std::make_shared<R>();
}

class RuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(RuleTest, ProposesAndAppliesTheRewrite) {
  const Case& c = GetParam();
  Parsed p = Parse(c.html);
  auto found = document::QueryRoot(p.root, c.rule->Selectors());
  ASSERT_FALSE(found.empty()) << "no candidate in " << c.html;
  // Only the first match becomes the candidate, so a fragment is tested for one element even if
  // the selectors match more.
  Candidate candidate{found[0], "layouts/x.html"};
  std::string before = document::InnerHTML(*p.root);

  // Propose must compute its preview without touching the tree, because the same candidate goes on
  // to Apply. The snapshot taken before exposes a stray change.
  auto proposal = c.rule->Propose(candidate);
  EXPECT_EQ(document::InnerHTML(*p.root), before) << "Propose changed the tree";
  // Apply runs even after a refused proposal: the rule has to refuse by itself there, again with a
  // manual error and an unchanged tree.
  Error applied = c.rule->Apply(candidate);
  if (c.manual) {
    ASSERT_FALSE(proposal.ok());
    EXPECT_EQ(ManualMessage(proposal.error()).value_or("not manual"), c.want);
    ASSERT_TRUE(applied);
    EXPECT_TRUE(ManualMessage(applied).has_value()) << applied.message();
    EXPECT_EQ(document::InnerHTML(*p.root), before) << "a manual case changed the tree";
    return;
  }
  ASSERT_TRUE(proposal.ok()) << proposal.error().message();
  ASSERT_TRUE(proposal->has_value());
  EXPECT_TRUE((*proposal)->auto_apply);
  EXPECT_FALSE((*proposal)->optional);
  // Success with a warning passes too; the rewrite is done and compared in that case as well.
  EXPECT_TRUE(!applied || IsWarning(applied)) << applied.message();
  EXPECT_EQ(document::InnerHTML(*p.root), c.want);
  // The preview was built before Apply, so this shows that the proposal matches what is then
  // applied. candidate.element is read after Apply: a rule that exchanges the element, as the
  // param case turns a span into a div, must leave it referring to the result.
  EXPECT_EQ(document::HTML(*(*proposal)->after), document::HTML(*candidate.element));
}

// A negated list yields one qm-if per alternative: x == 1, 2 becomes two attributes, != "1" and !=
// "2", at the place of the old one, while the pattern ^a,b$ stays one literal despite its comma.
// Old static values move to the end of the expression as fallbacks, so href="/" becomes the last
// entry after page.url, site.url. Query parameters go in before a fragment, so that #top stays
// last in the URL, and join with & once it has a ?. Input without a direct equivalent, such as the
// alias x: y, is a manual case.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        Case{"NotTruthiness", Make<Not>(), R"(<p qm-not="x">a</p>)", R"(<p qm-if="!${ x }">a</p>)"},
        Case{
            "NotValuesOuterKeysInner", Make<Not>(),
            R"(<p class="c" qm-not="x == 1, 2" id="i"></p>)",
            R"(<p class="c" qm-if="${ x } != &quot;1&quot;" qm-if="${ x } != &quot;2&quot;" id="i"></p>)"},
        Case{"NotKeysAndAlternatives", Make<Not>(), R"(<p qm-not="a, b; c == 2"></p>)",
             R"(<p qm-if="!${ a }" qm-if="!${ b }" qm-if="${ c } != &quot;2&quot;"></p>)"},
        Case{"NotPatternIsOneLiteral", Make<Not>(), R"(<p qm-not="x ~= ^a,b$"></p>)",
             R"(<p qm-if="${ x } !~ &quot;^a,b$&quot;"></p>)"},
        Case{"NotLabelAndColonForm", Make<Not>(), R"(<p data-qm-not="label: x != y"></p>)",
             R"(<p data-qm-if="${ x } == &quot;y&quot;"></p>)"},
        Case{"NotColonCompares", Make<Not>(), R"(<p qm-not="kind: a, b"></p>)",
             R"(<p qm-if="${ kind } != &quot;a&quot;" qm-if="${ kind } != &quot;b&quot;"></p>)"},
        Case{"NotNoAlternatives", Make<Not>(), R"(<p qm-not=";"></p>)",
             "legacy qm-not contains no alternatives", true},
        Case{"NotInvalidKeypath", Make<Not>(), R"(<p qm-not="${ a } == 1"></p>)",
             "conditional comparison contains an invalid keypath", true},
        Case{
            "TemplateBecomesEach", Make<Template>(),
            R"(<li qm-template="post: site.posts" title="${ qm.count }">${ qm.index } qm.index<b>${ qm.total }</b></li>)",
            R"(<li title="${ each.count }" qm-each="post in ${ site.posts }">${ each.index } qm.index<b>${ each.total }</b></li>)"},
        Case{"TemplateSelfMappingsDropped", Make<Template>(),
             R"(<li data-qm-template="p: a, b, c:c; d : d"></li>)",
             R"(<li data-qm-each="p in ${ a, b }"></li>)"},
        Case{"TemplateAlias", Make<Template>(), R"(<li qm-template="post: a; x: y"></li>)",
             "legacy template has an unresolved context alias x: y", true},
        Case{"TemplateWithEach", Make<Template>(),
             R"(<li qm-template="p: a" qm-each="q in ${ b }"></li>)",
             "legacy template element already contains an active qm-each directive", true},
        Case{"TemplateNoSource", Make<Template>(), R"(<li qm-template="p: x:x"></li>)",
             "legacy template must include a source", true},
        Case{"AttrWithFallback", Make<Attr>(),
             R"(<a qm-attr="href: page.url, site.url" href="/">x</a>)",
             R"(<a href="${ page.url, site.url, &quot;/&quot; }" qm-apply="">x</a>)"},
        Case{"AttrNewAttributeKeepsMarker", Make<Attr>(),
             R"(<a data-qm-attr="title: t; rel: r" qm-apply="">x</a>)",
             R"(<a qm-apply="" title="${ t }" rel="${ r }">x</a>)"},
        Case{"AttrTrailingSemicolon", Make<Attr>(), R"(<a qm-attr="title: page.title;"></a>)",
             "qm-attr map expansion cannot be migrated automatically", true},
        Case{"AttrSameTarget", Make<Attr>(), R"(<a qm-attr="href: a; HREF: b"></a>)",
             "multiple qm-attr declarations target the same attribute", true},
        Case{"AttrConditional", Make<Attr>(), R"(<a qm-attr="href: a == b"></a>)",
             "conditional qm-attr declarations cannot be migrated automatically", true},
        Case{"AttrTargetHasVariable", Make<Attr>(), R"(<a qm-attr="href: a" href="${ b }"></a>)",
             "target attribute already contains a template variable", true},
        Case{"AttrsManual", Make<Attrs>(), R"(<a qm-attrs="page.attrs"></a>)",
             "legacy qm-attrs must be manually converted to a map-valued ${ ... } expression",
             true},
        Case{"ParamReplacesElement", Make<Param>(),
             R"(<span class="x" qm-param="page.summary" default="none">old</span>)",
             R"(<div qm-apply="">${ page.summary, "none" }</div>)"},
        Case{"ParamMarkdownDataForm", Make<Param>(), R"(<p data-qm-param="markdown: a, b"></p>)",
             R"(<div data-qm-apply="">${ markdown(a, b, "") }</div>)"},
        Case{"ParamNestedDirective", Make<Param>(), R"(<p qm-param="a"><b qm-if="x"></b></p>)",
             "parameter subtree contains another directive", true},
        Case{"ParamMode", Make<Param>(), R"(<p qm-param="text: a"></p>)",
             "parameter uses an unsupported content mode", true},
        Case{"ContentWithFallback", Make<Content>(), R"(<h1 qm-content="page.title">Welcome</h1>)",
             R"(<h1 qm-apply="">${ page.title, "Welcome" }</h1>)"},
        Case{"ContentMarkdown", Make<Content>(),
             R"(<div qm-content="markdown: body"> a "q" </div>)",
             R"(<div qm-apply="">${ markdown(body, " a \"q\" ") }</div>)"},
        Case{"ContentNonText", Make<Content>(), R"(<h1 qm-content="t">a<span>b</span></h1>)",
             "legacy content has non-text child content", true},
        Case{"ContentCondition", Make<Content>(), R"(<h1 qm-content="a == b"></h1>)",
             "legacy content uses a condition", true},
        Case{"QueryBeforeFragment", Make<Query>(),
             R"(<a href="/search#top" qm-query="href ? q : page.query">s</a>)",
             R"(<a href="/search?q=${ page.query, &quot;&quot; }#top" qm-apply="">s</a>)"},
        Case{
            "QueryAmpersandAndSecond", Make<Query>(),
            R"(<a href="/x?y=1" qm-query="href ? a : k; href ? b : l, m">s</a>)",
            R"(<a href="/x?y=1&amp;a=${ k, &quot;&quot; }&amp;b=${ l, m, &quot;&quot; }" qm-apply="">s</a>)"},
        Case{"QueryVariableURLWarns", Make<Query>(),
             R"(<a href="${ u }" qm-query="href ? a : k"></a>)",
             R"(<a href="${ u }?a=${ k, &quot;&quot; }" qm-apply=""></a>)"},
        Case{"QueryMixed", Make<Query>(), R"(<a href="/x/${ u }" qm-query="href ? a : k"></a>)",
             "legacy query target URL contains mixed template interpolation", true},
        Case{"QueryMissingTarget", Make<Query>(), R"(<a qm-query="href ? a : k"></a>)",
             "legacy query target attribute is missing", true},
        Case{"QueryMalformed", Make<Query>(), R"(<a href="/" qm-query="href : k"></a>)",
             "legacy query declaration is malformed", true},
        Case{"PipeManual", Make<Pipe>(), R"(<div qm-pipe="#src"></div>)",
             "qm-pipe is now pull-based: annotate the destination with `from \"<source "
             "selector>\" [as <type>]` and mark the source elements explicitly",
             true},
        Case{"DebugManual", Make<Debug>(), R"(<div qm-debug="page.data"></div>)",
             "qm-debug values ending in \"data\" must be converted to repeated \"element\" or "
             "${ ... } attributes",
             true}),
    [](const auto& info) { return info.param.name; });

TEST(Rules, SelectorsSkipCurrentForms) {
  // Each element uses a directive in the form that needs no migration: a ${ ... } map, a pipe that
  // starts with from, and a debug value that does not end in data.
  Parsed p =
      Parse(R"(<a qm-attrs="${ m }"></a><div qm-pipe="from '#a'"></div><i qm-debug="x"></i>)");
  // No default rule may select these, or a migrated theme would be reported again on the next run.
  for (const auto& rule : DefaultRules()) {
    EXPECT_TRUE(ValidateRule(rule.get()).ok()) << rule->TypeName();
    EXPECT_TRUE(document::QueryRoot(p.root, rule->Selectors()).empty()) << rule->TypeName();
  }
}

TEST(Rules, AbsentElementsAreManual) {
  const std::vector<std::pair<std::shared_ptr<const Rule>, std::string>> cases = {
      {Make<Not>(), "legacy qm-not candidate element is nil"},
      {Make<Template>(), "legacy qm-template candidate element is nil"},
      {Make<Attr>(), "legacy qm-attr candidate element is nil"},
      {Make<Param>(), "parameter candidate element is nil"},
      {Make<Content>(), "legacy content candidate element is nil"},
      {Make<Query>(), "legacy query candidate element is nil"},
      {Make<Pipe>(), "pipe candidate element is nil"}};
  for (const auto& [rule, message] : cases) {
    // A default Candidate has no element. The rules must turn that into a manual error with their
    // own message instead of reading through the pointer.
    Candidate none;
    auto proposal = rule->Propose(none);
    ASSERT_FALSE(proposal.ok()) << rule->TypeName();
    EXPECT_EQ(ManualMessage(proposal.error()).value_or(""), message);
  }
}

}  // namespace
}  // namespace quolm::templates::migrate::rules
