#include "deployment/git/engine.h"

namespace quolm::deployment::git {

namespace {

class GitEngine : public Engine {
 public:
  base::Error Deploy(const Context&, const Session*, const Provider&, const std::string&,
                     const std::vector<File>&, std::string_view, std::ostream*) override {
    return base::Error::New("git: not implemented yet");
  }
  base::Error Ready(const Context&, const Session*, const Provider&) override {
    return base::Error::New("git: not implemented yet");
  }
  base::Error Validate(const Provider&) override {
    return base::Error::New("git: not implemented yet");
  }
};

}  // namespace

std::shared_ptr<Engine> NewEngine() { return std::make_shared<GitEngine>(); }

}  // namespace quolm::deployment::git
