/*
 * Covers the rules for prompts: how they are identified, which types and defaults they accept, and
 * how values compare. A helper reads prompts from a YAML list, and the tests pass them to
 * ValidatePrompts or PromptMap. The value comparison and type matching that the default checks
 * depend on are also tested directly, which helps tell a broken primitive from a broken rule.
 */
#include "site/prompt/prompt.h"

#include <gtest/gtest.h>

#include "data/yaml.h"

namespace quolm::site::prompt {
namespace {

using base::Error;
using data::Value;

Prompts FromYAML(std::string_view yaml) {
  auto decoded = data::DecodeYAML(yaml);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  Prompts out;
  const auto& items = decoded->AsList().items;
  for (size_t i = 0; i < items->size(); ++i) {
    auto p = Prompt::FromValue((*items)[i], "prompts");
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (p.ok()) out.push_back(*p);
  }
  return out;
}

TEST(PromptTest, ValidationMessages) {
  struct Case {
    const char* yaml;
    const char* error;  // "" when valid
  };
  // An identity may come from id, key or name, and those given must agree once trimmed, so ' title
  // ' matches title. They share one namespace: a name "a" duplicates an earlier id "a". Identity
  // errors give the prompt's position in the list, while later checks quote its identity.
  const Case cases[] = {
      {"- {id: title, label: Title}", ""},
      {"- {id: ' title ', key: title, name: title}", ""},
      {"- {label: No identity}", "prompt 1 invalid: prompt requires id, key, or name"},
      {"- {id: title, name: Title}",
       "prompt 1 invalid: prompt name \"Title\" conflicts with id \"title\""},
      {"- {key: k, name: n}", "prompt 1 invalid: prompt name \"n\" conflicts with key \"k\""},
      {"- {id: a}\n- {name: a}", "prompt 2 invalid: duplicate prompt id \"a\""},
      {"- {id: a, type: date}", "prompt \"a\" invalid: prompt type \"date\" is not supported"},
      // Without a type a prompt asks for text.
      {"- {id: n, default: 3}", "prompt \"n\" invalid: default value has type int, want text"},
      {"- {id: n, type: number, default: 3.5}", ""},
      {"- {id: n, type: number, default: '3'}",
       "prompt \"n\" invalid: default value has type string, want number"},
      {"- {id: b, type: boolean, default: true}", ""},
      {"- {id: d, type: drop-down}", "prompt \"d\" invalid: drop-down prompt requires options"},
      {"- {id: d, type: drop-down, options: [{label: ' ', value: 1}]}",
       "prompt \"d\" invalid: drop-down option 1 requires label"},
      {"- {id: d, type: drop-down, options: [{label: a, value: 1}, {label: b}]}",
       "prompt \"d\" invalid: drop-down option 2 requires value"},
      {"- {id: d, type: drop-down, options: [{label: a, value: [1]}]}",
       "prompt \"d\" invalid: drop-down option 1 value has type []interface {}, want JSON-like "
       "scalar"},
      // Numbers compare by value: the default 2 is the option 2.0.
      {"- {id: d, type: drop-down, default: 2, options: [{label: a, value: 2.0}]}", ""},
      {"- {id: d, type: drop-down, default: x, options: [{label: a, value: y}]}",
       "prompt \"d\" invalid: default value \"x\" does not match a drop-down option"},
      {"- {id: d, type: drop-down, default: 1, options: [{label: a, value: '1'}]}",
       "prompt \"d\" invalid: default value 1 does not match a drop-down option"},
      {"- {id: d, type: drop-down, default: [1], options: [{label: a, value: 1}]}",
       "prompt \"d\" invalid: default value has type []interface {}, want drop-down"},
  };
  for (const Case& c : cases) {
    // A successful result has an empty message, which lets valid and invalid rows share one
    // comparison.
    Error err = ValidatePrompts(FromYAML(c.yaml));
    EXPECT_EQ(err.message(), c.error) << c.yaml;
  }
}

TEST(PromptTest, ValuesEqualAndTypes) {
  EXPECT_TRUE(ValuesEqual(Value(), Value()));
  // Null equals only null here, so an empty string does not pass for a missing value.
  EXPECT_FALSE(ValuesEqual(Value(), Value("")));
  EXPECT_TRUE(ValuesEqual(Value(1), Value(1.0)));
  EXPECT_FALSE(ValuesEqual(Value(1), Value("1")));
  // Booleans are not treated as numbers, though an int and a float with the same value are equal.
  EXPECT_FALSE(ValuesEqual(Value(true), Value(1)));
  EXPECT_TRUE(ValuesEqual(Value("a"), Value("a")));

  EXPECT_TRUE(ValueMatchesType(Value(2.5), kNumber));
  // Drop-down accepts a boolean by type alone; whether a default is among the options is a
  // separate check.
  EXPECT_TRUE(ValueMatchesType(Value(false), kDropDown));
  EXPECT_FALSE(ValueMatchesType(Value("x"), "color"));
  // An unset type reads as text, which is why the default 3 above fails with "want text".
  EXPECT_EQ(Prompt{}.PromptType(), kText);
}

TEST(PromptTest, MapByReference) {
  auto map = PromptMap(FromYAML("- {id: a}\n- {key: b}\n- {name: c}"));
  ASSERT_TRUE(map.ok()) << map.error().message();
  EXPECT_EQ(map->size(), 3u);
  EXPECT_TRUE(map->contains("b"));
  // Building the map reports duplicates with the same wording as validation.
  EXPECT_EQ(PromptMap(FromYAML("- {id: a}\n- {key: a}")).error().message(),
            "prompt 2 invalid: duplicate prompt id \"a\"");
}

}  // namespace
}  // namespace quolm::site::prompt
