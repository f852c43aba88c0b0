// Providers: decoding, validation, config decoding, destination URLs, the deployment log and
// the runs of one and several providers (with an engine that records what it is given).
#include "deployment/provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <sstream>

#include "data/json.h"
#include "deployment/errors.h"
#include "deployment/log.h"
#include "support/process.h"

namespace quolm::deployment {
namespace {

using data::DecodeJSON;

// Records the files of each Deploy; fails Deploy when the provider's endpoint says "fail".
class RecordingEngine : public Engine {
 public:
  base::Error Deploy(const Context& ctx, const Session*, const Provider& p, const std::string&,
                     const std::vector<File>& files, std::string_view mode,
                     std::ostream* w) override {
    std::lock_guard lock(mu);
    std::string got;
    for (const File& f : files) got += f.RelPath() + " ";
    deployed[p.endpoint] = got + std::string(mode);
    LogResource(w, ctx, &p, p.DestinationURL("x"), "text/plain", "put");
    if (p.endpoint.starts_with("fail")) return base::Error::New("engine failed for " + p.endpoint);
    return base::Error();
  }
  base::Error Ready(const Context&, const Session*, const Provider& p) override {
    return Validate(p);
  }
  base::Error Validate(const Provider& p) override {
    int64_t n = 0;
    return p.DecodeConfig(ConfigFields().Int("n", &n));
  }
  std::mutex mu;
  std::map<std::string, std::string> deployed;
};

RecordingEngine& Recorder() {
  static auto engine = [] {
    auto e = std::make_shared<RecordingEngine>();
    RegisterEngine("test", e);
    return e;
  }();
  return *engine;
}

HostingProviders Decode(const std::string& json) {
  auto v = DecodeJSON(json);
  EXPECT_TRUE(v.ok()) << v.error().message();
  auto p = DecodeProviders(*v);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : HostingProviders{};
}

TEST(ProviderTest, MalformedEntriesGiveClearErrors) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"a": {"kind": 1}})", "provider \"a\": kind: cannot use float64 as string"},
      {R"({"a": {"kind": "git", "config": []}})",
       "provider \"a\": config: cannot use []interface {} as map[string]interface {}"},
      {R"({"a": {"secrets": {"name": "x"}}})",
       "provider \"a\": secrets: cannot use map[string]interface {} as []Secret"},
      {R"({"a": {"secrets": [{"name": 3}]}})",
       "provider \"a\": secrets[0]: name: cannot use float64 as string"},
      {R"({"a": {"include": {"paths": "x"}}})",
       "provider \"a\": include.paths: cannot use string as []string"},
      {R"({"a": {"exclude": {"types": [null]}}})",
       "provider \"a\": exclude.types: cannot use <nil> as string"},
      {R"({"a": "git"})", "provider \"a\": provider: cannot use string as Provider"},
      {R"([1])", "providers: cannot use []interface {} as map[string]Provider"},
  };
  for (const Case& c : cases) {
    auto p = DecodeProviders(*DecodeJSON(c.json));
    ASSERT_FALSE(p.ok()) << c.json;
    EXPECT_EQ(p.error().message(), c.message);
  }
  auto with_null = Decode(R"({"a": null})");
  EXPECT_EQ(with_null.at("a"), nullptr);
  EXPECT_EQ(ValidateProviders(with_null).message(), "provider \"a\" is empty");
}

TEST(ProviderTest, RootValidationInOrder) {
  Recorder();
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"endpoint": "x"})", "provider kind is empty"},
      {R"({"kind": "test"})", "provider endpoint is empty"},
      {R"({"kind": "ftp", "endpoint": "x"})", "unknown provider kind: ftp"},
      {R"({"kind": "test", "endpoint": "x", "secrets": [{"name": "t"}]})",
       "provider \"test\" secrets: secret[0]: secret key is required"},
      {R"({"kind": "test", "endpoint": "x", "include": {"paths": ["[a"]}})",
       "provider \"test\" filter: pattern \"[a\": missing ]: [a"},
      {R"({"kind": "test", "endpoint": "x", "config": {"n": "three"}})",
       "decode config: n: cannot use string as int"},
  };
  for (const Case& c : cases) {
    auto p = Provider::FromValue(*DecodeJSON(c.json));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->Validate().message(), c.message) << c.json;
  }
  auto unknown = Provider::FromValue(*DecodeJSON(R"({"kind": "ftp", "endpoint": "x"})"));
  EXPECT_TRUE(unknown->Validate().Is(ErrUnknownKind()));
}

TEST(ProviderTest, DecodeConfigFillsKnownKeysAndKeepsDefaults) {
  auto p = Provider::FromValue(
      *DecodeJSON(R"({"config": {"branch": "main", "n": 3, "flag": true, "other": 1}})"));
  std::string branch, missing = "default";
  int64_t n = 0;
  bool flag = false;
  ASSERT_TRUE(p->DecodeConfig(ConfigFields()
                                  .String("branch", &branch)
                                  .String("missing", &missing)
                                  .Int("n", &n)
                                  .Bool("flag", &flag))
                  .ok());
  EXPECT_EQ(branch, "main");
  EXPECT_EQ(missing, "default");
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(flag);
  auto bad = Provider::FromValue(*DecodeJSON(R"({"config": {"n": 1.5}})"));
  EXPECT_EQ(bad->DecodeConfig(ConfigFields().Int("n", &n)).message(),
            "decode config: n: cannot use float64 as int");
}

TEST(ProviderTest, DestinationURLs) {
  Provider p;
  EXPECT_EQ(p.DestinationURL("blog/index.html"), "/blog/index.html");
  EXPECT_EQ(p.DestinationURL("a b.html"), "/a%20b.html");
  EXPECT_EQ(p.DestinationURL("50%.html"), "/50%25.html");
  // What a path segment may hold stays as written; "?" and "#" would end the path.
  EXPECT_EQ(p.DestinationURL("a;v=1,2/b(1)!$&'*+:@~.html"), "/a;v=1,2/b(1)!$&'*+:@~.html");
  EXPECT_EQ(p.DestinationURL("q?#[]\"\xc3\xa9.html"), "/q%3F%23%5B%5D%22%C3%A9.html");
  p.base_url = "https://example.com/site/";
  EXPECT_EQ(p.DestinationURL("blog/index.html"), "https://example.com/site/blog/index.html");
  EXPECT_EQ(p.DestinationURL("a;b,c d.html"), "https://example.com/site/a;b,c%20d.html");
  p.base_url = "https://user:secret@example.com";
  EXPECT_EQ(p.DestinationURL("a.html"), "https://user:xxxxx@example.com/a.html");
  p.base_url = "https://e.com/%zz/";
  EXPECT_EQ(p.DestinationURL("/a.html"), "https://e.com/%zz/a.html");
}

TEST(ProviderTest, SelectRefusesDuplicatesAndUnknownNames) {
  auto providers = Decode(R"({"a": {"kind": "test", "endpoint": "x"}, "b": null})");
  struct Case {
    std::vector<std::string> names;
    const char* message;
  } cases[] = {
      {{}, "no providers selected"},       {{"a", "a"}, "provider \"a\" selected more than once"},
      {{"c"}, "provider \"c\" not found"}, {{"b"}, "provider \"b\" is empty"},
      {{""}, "provider name is empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SelectProviders(providers, c.names).error().message(), c.message);
  }
  EXPECT_EQ(SelectProviders(providers, {"a"})->size(), 1u);
}

std::string Lines(const std::string& text, std::string_view prefix) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) out += line + "\n";
  }
  return out;
}

TEST(RunTest, OneProviderLogsEveryStepAndWritesTheLogFile) {
  Recorder();
  testing::TempDir root;
  root.Write("index.html", "x");
  root.Write("draft.html", "x");
  ::setenv("QUOLM_TEST_FOUND", "s3cr3t-value", 1);
  ::unsetenv("QUOLM_TEST_MISSING");
  auto providers = Decode(R"({"prod": {"kind": "test", "endpoint": "one",
      "secrets": [{"name": "token", "key": "QUOLM_TEST_FOUND"},
                  {"name": "other", "key": "QUOLM_TEST_MISSING"}],
      "exclude": {"paths": ["^draft"]}}})");
  Session session;
  session.secret_providers = {std::make_shared<EnvSecretProvider>("env")};
  std::ostringstream out;
  Provider p = *providers.at("prod");
  ASSERT_TRUE(p.DeployNamed(Context(), " prod ", root.path(), &session, "replacement", &out).ok());
  EXPECT_EQ(out.str(),
            "[deployment] starting\n"
            "[provider/test/prod] hosting \"prod\" init\n"
            "[provider/test/prod] secret \"token\" found\n"
            "[provider/test/prod] secret \"other\" not_found\n"
            "[provider/test/prod] file \"draft.html\" excluded\n"
            "[provider/test/prod] file \"index.html\" included\n"
            "[provider/test/prod] hosting \"prod\" ready\n"
            "[provider/test/prod] resource \"/x\" type \"text/plain\" put\n"
            "[deployment] completed\n");
  EXPECT_EQ(Recorder().deployed["one"], "index.html replacement");
  auto logs = testing::ReadTree(root.Join(".deployment/logs"));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs.begin()->second, out.str());
  EXPECT_EQ(logs.begin()->first.size(), std::string("20250314T093015.123456789Z.log").size());
  EXPECT_EQ(out.str().find("s3cr3t"), std::string::npos);
}

TEST(RunTest, FailuresEndTheRunWithTheirErrorAndAFailedLine) {
  Recorder();
  testing::TempDir root;
  root.Write("a.html", "x");
  Provider p = *Provider::FromValue(*DecodeJSON(R"({"kind": "test", "endpoint": "x"})"));
  std::ostringstream out;
  base::Error err = p.DeployNamed(Context(), "", root.path(), nullptr, "sideways", &out);
  EXPECT_EQ(err.message(), "unknown deployment mode \"sideways\"");
  EXPECT_EQ(out.str(),
            "[deployment] starting\n[provider/test/test] hosting \"test\" init\n"
            "[provider/test/test] hosting \"test\" failed\n[deployment] failed\n");
}

TEST(RunTest, ParallelRunJoinsFailuresAndSharesOneLog) {
  Recorder();
  testing::TempDir root;
  root.Write("a.html", "x");
  auto providers = Decode(R"({"a": {"kind": "test", "endpoint": "fail-a"},
                              "b": {"kind": "test", "endpoint": "fail-b"},
                              "c": {"kind": "test", "endpoint": "ok-c"}})");
  std::ostringstream out;
  Context ctx = WithDeploymentRoot(Context(), root.path());
  DeploymentLog log = BeginDeployment(ctx, "production", &out);
  base::Error err = DeployEnvironment({"a", "b", "c"}, log.ctx, providers, root.path(), nullptr,
                                      "overlay", log.writer);
  log.finish(err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.joined().size(), 2u);
  std::string msg = err.message();
  EXPECT_NE(msg.find("provider \"a\": engine failed for fail-a"), std::string::npos);
  EXPECT_NE(msg.find("provider \"b\": engine failed for fail-b"), std::string::npos);
  EXPECT_NE(msg.find('\n'), std::string::npos);
  EXPECT_TRUE(out.str().starts_with("[deployment] environment \"production\" starting\n"));
  EXPECT_TRUE(out.str().ends_with("[deployment] environment \"production\" failed\n"));
  EXPECT_EQ(Lines(out.str(), "[provider/test/c]"),
            "[provider/test/c] hosting \"c\" init\n[provider/test/c] file \"a.html\" included\n"
            "[provider/test/c] hosting \"c\" ready\n"
            "[provider/test/c] resource \"/x\" type \"text/plain\" put\n");
  EXPECT_EQ(testing::ReadTree(root.Join(".deployment/logs")).size(), 1u);
}

TEST(RunTest, ParallelRunStartsNoProviderWhenOnesSettingsAreInvalid) {
  Recorder();
  testing::TempDir root;
  root.Write("a.html", "x");
  auto providers = Decode(R"({"good": {"kind": "test", "endpoint": "settings-good"},
                              "bad": {"kind": "test", "endpoint": "settings-bad",
                                      "config": {"n": "many"}}})");
  std::ostringstream out;
  base::Error err =
      DeployProviders(providers, Context(), root.path(), nullptr, "replacement", &out);
  EXPECT_EQ(err.message(), "provider \"bad\": decode config: n: cannot use string as int");
  EXPECT_EQ(out.str(), "");
  std::lock_guard lock(Recorder().mu);
  EXPECT_FALSE(Recorder().deployed.contains("settings-good"));
}

TEST(RunTest, UnwritableLogDirectoryFallsBackToTheWriter) {
  Recorder();
  testing::TempDir root;
  root.Write(".deployment", "a file in the way");
  std::ostringstream out;
  Context ctx = WithDeploymentRoot(Context(), root.path());
  DeploymentLog log = BeginDeployment(ctx, "", &out);
  log.finish(base::Error());
  EXPECT_TRUE(out.str().starts_with("[deployment] log file failed: ")) << out.str();
  EXPECT_TRUE(out.str().ends_with("[deployment] starting\n[deployment] completed\n"));
}

TEST(RunTest, LogHelpersWriteNothingWithoutAnActiveLog) {
  std::ostringstream out;
  LogProvider(&out, Context(), nullptr, "hosting", "x", "init");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(RedactURL("https://u:p@h.example/x.git"), "https://u:xxxxx@h.example/x.git");
  EXPECT_EQ(RedactURL("ssh://git@h.example/x.git"), "ssh://git@h.example/x.git");
  EXPECT_EQ(RedactURL("deployer:pa55@h.example:site.git"), "deployer:xxxxx@h.example:site.git");
  EXPECT_EQ(RedactURL("deployer:p@55@h.example:a/b@c.git"), "deployer:xxxxx@h.example:a/b@c.git");
  EXPECT_EQ(RedactURL("git@h.example:site.git"), "git@h.example:site.git");
  EXPECT_EQ(RedactURL("h.example:a/b:c@d.git"), "h.example:a/b:c@d.git");
}

}  // namespace
}  // namespace quolm::deployment
