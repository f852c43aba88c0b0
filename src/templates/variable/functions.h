// Function tables of variable expressions: named callables that take the argument values
// of a call and return one value or an error.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"

namespace quolm::templates::variable {

// The same types as the script engine's function tables, so that plugin tables plug in as
// they are.
using Function = std::function<base::Result<data::Value>(std::span<const data::Value> args)>;
using FuncMap = std::map<std::string, Function, std::less<>>;

// Several tables seen as one: later tables override earlier names. Holds pointers only.
class FunctionTables {
 public:
  FunctionTables() = default;
  FunctionTables(std::initializer_list<const FuncMap*> tables) : tables_(tables) {}
  explicit FunctionTables(std::vector<const FuncMap*> tables) : tables_(std::move(tables)) {}

  const Function* Find(std::string_view name) const {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
      if (*it == nullptr) continue;
      auto f = (*it)->find(name);
      if (f != (*it)->end()) return &f->second;
    }
    return nullptr;
  }
  void Add(const FuncMap* table) { tables_.push_back(table); }

 private:
  std::vector<const FuncMap*> tables_;
};

}  // namespace quolm::templates::variable
