// End-to-end behaviour of an installed quolmctl: `cmake --install` into a prefix that is then
// moved, the Debian package unpacked into a scratch root, and a copy of the program alone,
// each building the starter website with a highlighted code block and a computed-data script.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::RunProcess;
using testing::TempDir;

// The install rules' component: installing it writes its own manifest, so a test never
// replaces the manifest of the user's `make install`.
const char* const kComponent = "runtime";

ProcessOptions CleanEnvironment() {
  ProcessOptions o;
  for (const char* v : {"QUOLM_CONFIG", "QUOLM_THEME", "QUOLM_V8_ENGINE", "QUOLM_BUILD_ID"}) {
    o.env[v] = std::nullopt;
  }
  return o;
}

ProcessResult RunClean(const std::string& program, const std::vector<std::string>& args) {
  return RunProcess(program, args, CleanEnvironment());
}

// The starter website with a page holding a Python code block and a computed-data script.
std::string MakeSite(const std::string& quolmctl, const TempDir& dir) {
  std::string root = dir.Join("site");
  ProcessResult made =
      RunClean(quolmctl, {"cms", "new", "website", root, "--baseurl", "http://localhost:8080/",
                          "--title", "Installed", "--description", "A test."});
  EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
  dir.Write("site/content/code/index.md",
            "---\ntitle: Code\n---\n\n```python\ndef answer():\n    return 42\n```\n");
  dir.Write("site/data/stats.js", "export default () => ({answer: 6 * 7});\n");
  return root + "/site.yaml";
}

// Builds the website with `quolmctl` and checks that code was highlighted and the script ran.
void ExpectFullBuild(const std::string& quolmctl, const TempDir& dir) {
  std::string config = MakeSite(quolmctl, dir);
  ProcessResult built = RunClean(quolmctl, {"build", "-c", config, "--id", "out"});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  EXPECT_EQ(built.out.find("warning:"), std::string::npos) << built.out;
  std::string page = ReadFileOrDie(dir.Join("site/builds/out/code/index.html"));
  EXPECT_NE(page.find("hljs-keyword"), std::string::npos) << page;
}

ProcessResult Install(const std::string& prefix) {
  return RunProcess("/usr/bin/cmake",
                    {"--install", QUOLM_BUILD_DIR, "--prefix", prefix, "--component", kComponent});
}

// The NEEDED entries of the program and the shared objects unpacked from the package.
std::set<std::string> NeededLibraries(const std::string& root, const std::string& deb) {
  std::set<std::string> needed;
  for (const char* file : {"usr/bin/quolmctl", "usr/lib/quolmctl/quolm_v8_engine.so",
                           "usr/lib/quolmctl/libnode.so.108"}) {
    ProcessResult dynamic = RunClean("/usr/bin/readelf", {"-d", root + "/" + file});
    EXPECT_EQ(dynamic.exit_code, 0) << file << dynamic.err;
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);) {
      size_t open = line.find("Shared library: [");
      if (open == std::string::npos) continue;
      open += std::string_view("Shared library: [").size();
      needed.insert(line.substr(open, line.find(']', open) - open));
    }
  }
  EXPECT_FALSE(needed.empty()) << deb;
  return needed;
}

// The installed Debian package that ships a shared library of this architecture (without the
// architecture qualifier). dpkg records libraries under /lib or /usr/lib, whichever the package
// used.
std::string PackageOf(const std::string& soname) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/"}) {
    ProcessResult owner = RunClean("/usr/bin/dpkg", {"-S", dir + soname});
    if (owner.exit_code == 0) return owner.out.substr(0, owner.out.find_first_of(":,"));
  }
  ADD_FAILURE() << "no installed package ships " << soname;
  return soname;
}

// The package names of a Depends field ("a (>= 1), b" gives a and b).
std::set<std::string> DependencyNames(const std::string& field) {
  std::set<std::string> names;
  std::istringstream items(field);
  for (std::string item; std::getline(items, item, ',');) {
    size_t start = item.find_first_not_of(" \n");
    if (start == std::string::npos) continue;
    names.insert(item.substr(start, item.find_first_of(" \n", start) - start));
  }
  return names;
}

TEST(Install, AMovedPrefixFindsItsModuleAndHighlights) {
  TempDir dir;
  ProcessResult installed = Install(dir.Join("prefix"));
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  for (const char* file : {"bin/quolmctl", "lib/quolmctl/quolm_v8_engine.so"}) {
    EXPECT_TRUE(fs::exists(dir.Join(std::string("prefix/") + file))) << file;
  }
  fs::rename(dir.Join("prefix"), dir.Join("moved"));
  ExpectFullBuild(dir.Join("moved/bin/quolmctl"), dir);
}

TEST(Install, AProgramWithoutItsModuleWarnsAndPluginsSayWhy) {
  TempDir dir;
  fs::create_directories(dir.Join("bin"));
  fs::copy_file(QUOLM_BINARY, dir.Join("bin/quolmctl"));
  std::string quolmctl = dir.Join("bin/quolmctl");
  std::string config = MakeSite(quolmctl, dir);

  // The computed-data script cannot run: the error gives the loader's reason and the way out.
  ProcessResult with_script = RunClean(quolmctl, {"build", "-c", config, "--id", "a"});
  EXPECT_EQ(with_script.exit_code, 1);
  EXPECT_NE(with_script.out.find("load script engine"), std::string::npos) << with_script.out;
  EXPECT_NE(with_script.out.find("make install"), std::string::npos) << with_script.out;

  // Without scripts the build succeeds with plain code and says once why it is plain.
  fs::remove(dir.Join("site/data/stats.js"));
  ProcessResult plain = RunClean(quolmctl, {"build", "-c", config, "--id", "b"});
  ASSERT_EQ(plain.exit_code, 0) << plain.out << plain.err;
  const std::string warning = "warning: code highlighting unavailable: ";
  size_t at = plain.out.find(warning);
  ASSERT_NE(at, std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find(warning, at + 1), std::string::npos) << plain.out;
  std::string page = ReadFileOrDie(dir.Join("site/builds/b/code/index.html"));
  EXPECT_EQ(page.find("hljs-"), std::string::npos);
  EXPECT_NE(page.find("return 42"), std::string::npos);
}

// The package's dependencies are read from what it ships, its listing holds the installed
// layout, and the program unpacked from it builds the website.
TEST(Package, ADebianPackageInstallsAWorkingProgram) {
  TempDir dir;
  ProcessOptions in_build = CleanEnvironment();
  in_build.cwd = QUOLM_BUILD_DIR;
  in_build.timeout_seconds = 600;
  ProcessResult packed =
      RunProcess("/usr/bin/cpack", {"-G", "DEB", "-B", dir.Join("out")}, in_build);
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(dir.Join("out"))) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << packed.out;

  ProcessResult unpacked = RunClean("/usr/bin/dpkg", {"-x", deb, dir.Join("root")});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;

  ProcessResult listing = RunClean("/usr/bin/dpkg-deb", {"--contents", deb});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  for (const char* path : {"./usr/bin/quolmctl", "./usr/lib/quolmctl/quolm_v8_engine.so",
                           "./usr/lib/quolmctl/libnode.so.108"}) {
    EXPECT_NE(listing.out.find(path), std::string::npos) << path << "\n" << listing.out;
  }
  ProcessResult depends = RunClean("/usr/bin/dpkg-deb", {"--field", deb, "Depends"});
  ASSERT_EQ(depends.exit_code, 0) << depends.err;
  // The two the program opens at run time by name, and the package of every shared library
  // the shipped binaries link, except the private libnode shipped beside the module.
  std::set<std::string> wanted = {"libtbb12", "media-types"};
  for (const std::string& soname : NeededLibraries(dir.Join("root"), deb)) {
    if (soname.starts_with("libnode.so")) continue;
    wanted.insert(PackageOf(soname));
  }
  for (const std::string& package : wanted) {
    EXPECT_TRUE(DependencyNames(depends.out).contains(package))
        << package << " missing from: " << depends.out;
  }

  ExpectFullBuild(dir.Join("root/usr/bin/quolmctl"), dir);
}

}  // namespace
}  // namespace quolm
