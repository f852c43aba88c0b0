// Code highlighting of fenced code blocks that name a language: class-based markup from the
// shared script engine, with line numbers inline in each line. No language guessing.
#pragma once

#include <cmark-gfm.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::markdown {

// How a code block came out: highlighted, plain because the language has no grammar (always
// so for that language), or plain because the highlighter failed (no script engine, the time
// bound, a script error), which a later run may not repeat.
enum class HighlightOutcome { kHighlighted, kNoGrammar, kFailed };

struct Highlighted {
  HighlightOutcome outcome = HighlightOutcome::kNoGrammar;
  std::string markup;  // only when highlighted
};

// The highlighted inner markup of a code block (what goes inside <code>); otherwise the caller
// writes escaped plain code.
Highlighted Highlight(std::string_view language, std::string_view code);

// Highlight's markup, or nullopt whenever the block stays plain.
std::optional<std::string> HighlightCode(std::string_view language, std::string_view code);

// Why code blocks went unhighlighted, when a block needed highlighting and the script engine
// could not be loaded; success otherwise (also when a language merely has no grammar).
base::Error HighlightingUnavailable();

// A digest (hex) of the highlighter's scripts and of how this program calls them: markup kept
// from a run with other scripts may differ from what this run makes.
const std::string& HighlighterIdentity();

// Outcomes of earlier highlighting by language and code, so that a block seen before needs no
// highlighter. Only highlighted blocks and blocks without a grammar are kept, never failures.
class HighlightCache {
 public:
  virtual ~HighlightCache() = default;
  virtual std::optional<Highlighted> Find(std::string_view language, std::string_view code) = 0;
  virtual void Store(std::string_view language, std::string_view code,
                     const Highlighted& highlighted) = 0;
};

// Replaces every fenced code block with a language that HighlightCode accepts by its
// highlighted markup, taking what `cache` (when given) holds and keeping there what it lacked.
// False when a block stayed plain because the highlighter failed: such output is not what a
// working highlighter makes, so it must not be kept for later runs.
bool ApplyHighlighting(const std::vector<cmark_node*>& code_blocks,
                       HighlightCache* cache = nullptr);

}  // namespace quolm::markdown
