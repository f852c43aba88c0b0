/*
 * Turns the answers to prompts into edits of a page's template data. When a definition is checked,
 * ValidatePatches runs its patches in order on a copy of the template with probe answers; when
 * answers exist, Apply checks all patches first and then runs them on the caller's data. Both go
 * through ApplyOne, which relies on Validate having accepted the op and on DataPath having cut the
 * page prefix from the path.
 */
#include "site/patch/patch.h"

#include "base/space.h"
#include "base/text.h"

namespace quolm::site::patch {

namespace {

using base::Error;
using data::Value;

// Keys the site model computes for every page; an answer written there would be overwritten
// or would corrupt the page's identity.
constexpr std::string_view kProtected[] = {"page.uri",    "page.cache",         "page.path",
                                           "page.assets", "page.canonical_url", "page.refresh",
                                           "page.feed"};

// Covers a protected key and whatever lies below it. The dot test keeps longer names free:
// "page.path.x" has a '.' at index 9, right after "page.path", and is refused, while "page.paths"
// has an 's' there and passes.
bool IsProtected(std::string_view path) {
  for (std::string_view p : kProtected) {
    if (path == p) return true;
    if (path.size() > p.size() && path.starts_with(p) && path[p.size()] == '.') return true;
  }
  return false;
}

std::string Numbered(size_t i) { return "patch " + std::to_string(i + 1); }

// The probe answer of the dry run: what an append to a typed list must accept, else text.
Value Probe(const data::TemplateData& data, const Patch& p, const std::string& key_path) {
  if (p.op != kAppend) return Value(std::string());
  // Reads the data as the patches before this one left it: once a replace has put a text probe
  // over a list, a later append there finds no list and gets text too.
  Value current = data.Get(key_path);
  if (!current.IsList()) return Value(std::string());
  switch (current.AsList().kind) {
    case data::ListKind::kInt:
    case data::ListKind::kInt64:
      return Value(int64_t{0});
    case data::ListKind::kFloat32:
    case data::ListKind::kFloat64:
      return Value(0.0);
    case data::ListKind::kBool:
      return Value(false);
    default:
      return Value(std::string());
  }
}

// One validated patch with its key path; `i` numbers it in messages.
Error ApplyOne(data::TemplateData& data, size_t i, const Patch& p, const std::string& key_path,
               const Value& value) {
  // Any op but add and replace is taken as an append, so Validate must have refused unknown ops
  // before.
  if (p.op == kAdd) {
    if (Error err = data.Add(key_path, value))
      return Error::Wrap(err, Numbered(i) + " add " + p.path);
  } else if (p.op == kReplace) {
    if (Error err = data.Replace(key_path, value)) {
      return Error::Wrap(err, Numbered(i) + " " + p.op + " " + p.path);
    }
  } else if (Error err = data.Append(key_path, value)) {
    return Error::Wrap(err, Numbered(i) + " append " + p.path);
  }
  return Error();
}

}  // namespace

base::Result<std::string> DataPath(std::string_view raw) {
  const std::string_view path = base::TrimSpace(raw);
  const std::string quoted = base::Quote(path);
  if (!path.starts_with(kPagePrefix)) {
    return Error::New("patch path " + quoted + " must begin with " + base::Quote(kPagePrefix));
  }
  const std::string_view rest = path.substr(kPagePrefix.size());
  if (rest.empty()) return Error::New("patch path " + quoted + " must identify a page property");
  size_t start = 0;
  // The bound includes the size itself to catch a trailing dot: for "a." the second round starts
  // at 2, equal to the size, and finds an empty segment. For "a" start becomes 2, past the size of
  // 1, and the loop ends.
  while (start <= rest.size()) {
    size_t dot = rest.find('.', start);
    if (dot == std::string_view::npos) dot = rest.size();
    const std::string_view segment = rest.substr(start, dot - start);
    if (segment.empty()) return Error::New("patch path " + quoted + " contains an empty segment");
    if (segment.ends_with("()")) {
      return Error::New("patch path " + quoted + " cannot use function-style accessors");
    }
    if (segment == "-") {
      return Error::New("patch path " + quoted + " cannot use '-' segments; use op " +
                        base::Quote(kAppend) + " with the array path");
    }
    start = dot + 1;
  }
  return std::string(rest);
}

// Checks the patch alone, without any data; whether value_ref names a prompt is left to
// ValidateReferences.
Error Patch::Validate() const {
  if (op != kAdd && op != kReplace && op != kAppend) {
    return Error::New("patch op " + base::Quote(op) + " is not supported");
  }
  auto key_path = DataPath(path);
  if (!key_path.ok()) return key_path.error();
  if (base::TrimSpace(value_ref).empty()) return Error::New("patch value_ref is required");
  return Error();
}

data::TemplateData Patch::TemplateData() const {
  auto out = data::TemplateData::New();
  out.Put("op", Value(op));
  out.Put("path", Value(path));
  out.Put("value_ref", Value(value_ref));
  return out;
}

base::Result<Patch> Patch::FromValue(const Value& value, std::string_view where) {
  if (!value.IsMap()) {
    return Error::New(std::string(where) + ": expected a map, got " +
                      std::string(data::KindName(value)));
  }
  const data::TemplateData& m = value.AsMap();
  Patch p;
  struct Text {
    const char* key;
    std::string* field;
  };
  for (const Text& t :
       {Text{"op", &p.op}, Text{"path", &p.path}, Text{"value_ref", &p.value_ref}}) {
    auto s = prompt::StringField(m, t.key, where);
    if (!s.ok()) return s.error();
    *t.field = std::move(*s);
  }
  // `value` is read only in this case, so beside a filled value_ref even a list there raises no
  // error.
  if (p.value_ref.empty()) {
    auto v = prompt::StringField(m, "value", where);
    if (!v.ok()) return v.error();
    p.value_ref = std::move(*v);
  }
  return p;
}

Error ValidatePatches(const Patches& patches, const data::TemplateData& template_data) {
  data::TemplateData dry =
      template_data.IsNull() ? data::TemplateData::New() : template_data.Clone();
  for (size_t i = 0; i < patches.size(); ++i) {
    const Patch& p = patches[i];
    if (Error err = p.Validate()) return Error::Wrap(err, Numbered(i) + " invalid");
    const std::string_view path = base::TrimSpace(p.path);
    // Compares the trimmed path because DataPath trims too: " page.uri" would otherwise pass here
    // and still name the protected key.
    if (IsProtected(path)) {
      return Error::New(Numbered(i) + " invalid: path " + base::Quote(path) + " is protected");
    }
    auto key_path = DataPath(p.path);
    if (Error err = ApplyOne(dry, i, p, *key_path, Probe(dry, p, *key_path))) {
      return Error::Wrap(err, Numbered(i) + " invalid against spec.template");
    }
  }
  return Error();
}

Error ValidateReferences(const Patches& patches,
                         const std::map<std::string, const prompt::Prompt*>& refs) {
  for (size_t i = 0; i < patches.size(); ++i) {
    if (!refs.contains(patches[i].value_ref)) {
      return Error::New(Numbered(i) + " invalid: value_ref " + base::Quote(patches[i].value_ref) +
                        " does not match a prompt");
    }
  }
  return Error();
}

Error Apply(data::TemplateData& data, const Patches& patches, const Values& values) {
  if (data.IsNull()) return Error::New("patch apply requires template data");
  std::vector<std::string> key_paths;
  // Every patch is checked before the first is applied, so an invalid one late in the list leaves
  // the data untouched. The paths are kept by index for the second loop.
  for (size_t i = 0; i < patches.size(); ++i) {
    if (Error err = patches[i].Validate()) return Error::Wrap(err, Numbered(i) + " invalid");
    key_paths.push_back(*DataPath(patches[i].path));
  }
  for (size_t i = 0; i < patches.size(); ++i) {
    const Patch& p = patches[i];
    auto it = values.find(p.value_ref);
    // Found only while applying: an unknown reference in the third patch leaves the first two in
    // the data.
    if (it == values.end()) {
      return Error::New(Numbered(i) + " references unknown value_ref " + base::Quote(p.value_ref));
    }
    if (Error err = ApplyOne(data, i, p, key_paths[i], it->second)) return err;
  }
  return Error();
}

}  // namespace quolm::site::patch
