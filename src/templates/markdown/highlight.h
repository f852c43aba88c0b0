// Code highlighting of fenced code blocks that name a language: class-based markup from the
// shared script engine, with line numbers inline in each line. No language guessing.
#pragma once

#include <cmark-gfm.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::templates::markdown {

// The highlighted inner markup of a code block (what goes inside <code>), or nullopt when the
// language is unknown or no highlighter is available; the caller then writes escaped plain code.
std::optional<std::string> HighlightCode(std::string_view language, std::string_view code);

// Why code blocks went unhighlighted, when a block needed highlighting and the script engine
// could not be loaded; success otherwise (also when a language merely has no grammar).
base::Error HighlightingUnavailable();

// Replaces every fenced code block with a language that HighlightCode accepts by its
// highlighted markup.
void ApplyHighlighting(const std::vector<cmark_node*>& code_blocks);

}  // namespace quolm::templates::markdown
