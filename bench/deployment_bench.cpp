// The git engine against the git command line doing the same work: publishing a build
// directory to a bare repository over file://, first deployment and a one-file change.
//
//   QUOLM_BENCH_DEPLOY_ROOT=DIR build-release/bench/deployment_bench
//
// DIR is a build directory (bench/deploy_git.sh builds the 10,000-page bench site for it);
// without it a synthetic tree of 10,000 files of 40 KB is written to a temporary directory.
// The command-line side runs: clear the work tree, cp -a the build, git add -A, git commit,
// git push; the one-file case first fetches and hard-resets its clone, as the engine does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>

#include "data/json.h"
#include "deployment/engine.h"
#include "deployment/provider.h"

namespace {

namespace fs = std::filesystem;
using quolm::deployment::Context;
using quolm::deployment::Provider;

// Each iteration publishes hundreds of megabytes; a few are enough.
constexpr int kIterations = 2;

struct Paths {
  std::string root;     // the build directory deployed
  std::string scratch;  // remotes and the command line's clone
};

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

const Paths& Setup() {
  static Paths paths = [] {
    Paths p;
    p.scratch = fs::temp_directory_path() / ("quolm-deploy-bench-" + std::to_string(getpid()));
    fs::create_directories(p.scratch);
    if (const char* root = std::getenv("QUOLM_BENCH_DEPLOY_ROOT"); root != nullptr && *root) {
      p.root = root;
    } else {
      p.root = p.scratch + "/build";
      std::string page(40 * 1024, 'x');
      for (int i = 0; i < 10000; ++i) {
        std::string dir = p.root + "/posts/page-" + std::to_string(i);
        fs::create_directories(dir);
        std::ofstream(dir + "/index.html") << "<p>" << i << "</p>" << page;
      }
    }
    quolm::deployment::RegisterEngines();
    std::atexit([] { fs::remove_all(Setup().scratch); });
    return p;
  }();
  return paths;
}

class NullBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

Provider GitProvider(const std::string& remote) {
  auto value = quolm::data::DecodeJSON(R"({"kind": "git", "endpoint": "file://)" + remote +
                                       R"(", "config": {"branch": "site"}})");
  return *Provider::FromValue(*value);
}

void DeployWithEngine(benchmark::State& state, Provider& provider, const std::string& root) {
  NullBuf buf;
  std::ostream null(&buf);
  auto err = provider.Deploy(Context(), root, nullptr, "replacement", &null);
  if (err) {
    std::fprintf(stderr, "deployment failed: %s\n", err.message().c_str());
    std::exit(1);
  }
}

// The command line's deployment from `work` (a clone or a new repository) to `remote`.
std::string CliDeploy(const std::string& root, const std::string& work, const std::string& msg) {
  return "cd " + work + " && find . -mindepth 1 -maxdepth 1 ! -name .git -exec rm -rf {} + && " +
         "tar -C " + root + " --exclude=./.deployment --exclude=./.deploymentignore -cf - . | " +
         "tar -xf - && git add -A && git -c user.name=b -c user.email=b@b commit -q -m '" + msg +
         "' && git push -q origin HEAD:refs/heads/site";
}

void BM_GitEngineFirstDeployment(benchmark::State& state) {
  const Paths& p = Setup();
  std::string remote = p.scratch + "/engine-first.git";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(remote);
    fs::remove_all(p.root + "/.deployment");
    Run("git init -q --bare " + remote);
    Provider provider = GitProvider(remote);
    state.ResumeTiming();
    DeployWithEngine(state, provider, p.root);
  }
}

void BM_GitCliFirstDeployment(benchmark::State& state) {
  const Paths& p = Setup();
  std::string remote = p.scratch + "/cli-first.git";
  std::string work = p.scratch + "/cli-first-work";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(remote);
    fs::remove_all(work);
    Run("git init -q --bare " + remote);
    state.ResumeTiming();
    Run("git init -q " + work + " && git -C " + work + " remote add origin file://" + remote +
        " && " + CliDeploy(p.root, work, "deploy"));
  }
}

// One file of the build changes between deployments. The engine removes its clone after each
// run, so every deployment clones again (as with the deploy command, which builds into a new
// directory each time); the command line keeps its clone.
void ChangeOneFile(const std::string& root, int64_t n) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().filename() == "index.html") {
      std::ofstream(entry.path(), std::ios::app) << "\n<!-- change " << n << " -->\n";
      return;
    }
  }
}

void BM_GitEngineOneFileChanged(benchmark::State& state) {
  const Paths& p = Setup();
  std::string remote = p.scratch + "/engine-one.git";
  fs::remove_all(remote);
  fs::remove_all(p.root + "/.deployment");
  Run("git init -q --bare " + remote);
  Provider provider = GitProvider(remote);
  DeployWithEngine(state, provider, p.root);
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeOneFile(p.root, ++n);
    state.ResumeTiming();
    DeployWithEngine(state, provider, p.root);
  }
}

void BM_GitCliOneFileChanged(benchmark::State& state) {
  const Paths& p = Setup();
  std::string remote = p.scratch + "/cli-one.git";
  std::string work = p.scratch + "/cli-one-work";
  fs::remove_all(remote);
  fs::remove_all(work);
  Run("git init -q --bare " + remote);
  Run("git init -q " + work + " && git -C " + work + " remote add origin file://" + remote +
      " && " + CliDeploy(p.root, work, "first"));
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChangeOneFile(p.root, ++n);
    state.ResumeTiming();
    Run("git -C " + work + " fetch -q origin site && git -C " + work +
        " reset -q --hard FETCH_HEAD && " + CliDeploy(p.root, work, "change"));
  }
}

BENCHMARK(BM_GitEngineFirstDeployment)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(BM_GitCliFirstDeployment)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(BM_GitEngineOneFileChanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();
BENCHMARK(BM_GitCliOneFileChanged)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
