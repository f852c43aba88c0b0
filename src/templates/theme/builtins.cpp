/*
 * Holds the process-wide set of built-in resources and resolves references against it. Readers
 * take a shared pointer to an immutable set, so a replacement swaps the pointer and never alters a
 * set in use. The generation counter moves with each swap.
 */
#include "templates/theme/builtins.h"

#include <atomic>
#include <mutex>

namespace quolm::templates::theme {

namespace {

constexpr std::string_view kHeadStart =
    "<!-- begin fragments/builtin/head_start.html -->\n"
    "<meta name=\"generator\" content=\"${ site.generator, 'quolmtemplates' }\" qm-apply>\n"
    "<!-- end fragments/builtin/head_start.html -->\n";

struct State {
  std::mutex mu;
  std::shared_ptr<const BuiltinsFS> fs =
      std::make_shared<const BuiltinsFS>(TemplateLibraryBuiltins());
  std::atomic<uint64_t> generation{1};
};

State& GlobalState() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static State* state = new State();
  return *state;
}

}  // namespace

const std::vector<Builtin>& DefaultBuiltins() {
  static const std::vector<Builtin> builtins{
      {"head_start", "head", "prepend", "fragments/builtin/head_start"}};
  return builtins;
}

const BuiltinsFS& TemplateLibraryBuiltins() {
  static const BuiltinsFS fs{
      {"builtins/fragments/builtin/head_start.html", std::string(kHeadStart)}};
  return fs;
}

void SetBuiltinsFS(BuiltinsFS fs) {
  State& s = GlobalState();
  std::lock_guard lock(s.mu);
  s.fs = std::make_shared<const BuiltinsFS>(std::move(fs));
  // Raised after the swap, so whoever sees the new number also gets the new set. A cache should
  // read the number before the set: a swap in between then only causes a needless refresh.
  s.generation.fetch_add(1);
}

std::shared_ptr<const BuiltinsFS> CurrentBuiltinsFS() {
  State& s = GlobalState();
  std::lock_guard lock(s.mu);
  return s.fs;
}

uint64_t BuiltinsGeneration() { return GlobalState().generation.load(); }

bool HasExtension(std::string_view ref) {
  size_t sep = ref.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? ref : ref.substr(sep + 1);
  return last.find('.') != std::string_view::npos;
}

std::string WithHTMLExtension(std::string_view ref) {
  std::string out(ref);
  if (!HasExtension(ref)) out += ".html";
  return out;
}

base::Result<std::optional<std::string>> ReadBuiltinResource(std::string_view ref) {
  std::shared_ptr<const BuiltinsFS> fs = CurrentBuiltinsFS();
  // The reference fragments/builtin/head_start looks up
  // builtins/fragments/builtin/head_start.html. The match is exact, with no path cleaning, and a
  // miss is an empty optional, not an error.
  auto it = fs->find("builtins/" + WithHTMLExtension(ref));
  if (it == fs->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

}  // namespace quolm::templates::theme
