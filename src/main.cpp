// quolmctl: program entry. Builds the command tree and runs the command the arguments name.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/catalogue.h"
#include "deployment/engine.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv, argv + argc);
  quolm::deployment::RegisterEngines();
  // Without arguments the program only prints its version and needs no command tree.
  auto app = argc > 1 ? quolm::cmd::NewCLI() : quolm::cmd::NewBareCLI();
  int code = app->Execute(args, std::cout);
  std::cout.flush();
  return code;
}
