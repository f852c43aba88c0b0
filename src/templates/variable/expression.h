// Parsed form of variable expressions: `${ ... }` and `--qm-var(...)` sources split into
// literal text and expressions (key-path fallbacks, literals, function calls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "templates/variable/functions.h"

namespace quolm::templates::variable {

inline constexpr int kDefaultSyntax = 0;
inline constexpr int kCSSSyntax = 1;

// One argument: a key path (a view into the source) or a literal value.
struct Argument {
  bool is_literal = false;
  std::string_view keypath;
  data::Value literal;
};

struct Expression {
  std::string_view name;  // "get" for a bare fallback list
  uint32_t first_arg = 0;
  uint32_t arg_count = 0;
  bool has_css_fallback = false;
  std::string css_fallback;
};

struct Segment {
  std::string_view literal;
  bool has_expression = false;
  Expression expression;
};

// A parsed source. Views point into the source text, which must outlive it, or into `owned`
// (unescaped CSS bodies).
struct Parsed {
  std::vector<Segment> segments;
  std::vector<Argument> arguments;
  std::vector<std::unique_ptr<std::string>> owned;
};

// Sentinels whose texts begin the parse errors.
const base::Error& ErrInvalidVariable();
const base::Error& ErrComments();
const base::Error& ErrInvalidKeypath();
const base::Error& ErrUnterminatedVariable();
const base::Error& ErrInvalidQmVarCall();

// Parses a source in the given syntax. Function names are checked against `tables` ("get"
// is always known).
base::Result<Parsed> Parse(std::string_view source, int syntax, const FunctionTables& tables);

// Parses the body of one variable (already trimmed) into `out`. Exposed for typed variables.
base::Error ParseExpression(std::string_view body, const FunctionTables& tables, Parsed& out,
                            Expression& expression);

// Scans one `${ ... }` variable starting at `source[start]` (which holds "${"). On success
// sets the trimmed body, the position just past "}" and the trim flags.
struct Variable {
  std::string_view body;
  size_t end = 0;
  bool left_trim = false;
  bool right_trim = false;
};
base::Result<Variable> ScanVariable(std::string_view source, size_t start);

}  // namespace quolm::templates::variable
