// Secret declarations, the three secret providers and the session's lookup order.
#include "deployment/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "deployment/errors.h"
#include "support/process.h"

namespace quolm::deployment {
namespace {

// Follows a secret from its declaration to its resolved value: first the validation and name
// lookups of a Secrets list, then the environment and file providers on their own, then a Session
// that chains them. Failures are checked by identity with Is or by exact message, because the
// session's lookup order depends on telling "not found" apart from other errors. The tests change
// process-wide environment variables, HOME among them, and leave them changed, so a test that
// needs a certain value sets it itself.
TEST(SecretsTest, DeclarationsAreValidatedInOrder) {
  // A name of blanks counts as missing, just like an empty one.
  EXPECT_TRUE((Secret{"  ", "K"}).Validate().Is(ErrSecretMissingName()));
  EXPECT_TRUE((Secret{"token", ""}).Validate().Is(ErrSecretMissingKey()));
  // Both entries are invalid, the first by its blank key and the second by its empty name. Only
  // index 0 is reported, so validation stops at the first bad entry, and the index prefix does not
  // hide the underlying error from Is.
  Secrets list{{{"token", " "}, {"", "x"}}};
  base::Error err = list.Validate();
  EXPECT_EQ(err.message(), "secret[0]: secret key is required");
  EXPECT_TRUE(err.Is(ErrSecretMissingKey()));
}

TEST(SecretsTest, GetFindsOnlyExactNames) {
  Secrets list{{{"token", "T"}}};
  EXPECT_TRUE(list.Get("token").ok());
  // Differs from the declared name only in the case of its first letter.
  auto missing = list.Get("Token");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "secret not found: Token");
  EXPECT_TRUE(missing.error().Is(ErrSecretNotFound()));
  // The declared "token" passes, so the error names the first requested secret that is absent.
  EXPECT_EQ(list.Require({"token", "other"}).message(), "secret not found: other");
}

TEST(SecretsTest, EnvironmentProviderTakesValuesUnchangedAndRefusesEmpty) {
  ::setenv("QUOLM_TEST_SECRET", " value\n", 1);
  ::setenv("QUOLM_TEST_EMPTY", "", 1);
  ::unsetenv("QUOLM_TEST_UNSET");
  EnvSecretProvider env("env");
  Context ctx;
  // The leading space and the trailing newline both survive, since either may be part of the
  // secret.
  EXPECT_EQ(env.Resolve(ctx, nullptr, "QUOLM_TEST_SECRET")->String(), " value\n");
  // A variable that is set but empty gives a different error from the unset one below. The session
  // test depends on that difference.
  EXPECT_EQ(env.Resolve(ctx, nullptr, "QUOLM_TEST_EMPTY").error().message(),
            "secret resolved to empty value: QUOLM_TEST_EMPTY");
  EXPECT_TRUE(env.Resolve(ctx, nullptr, "QUOLM_TEST_UNSET").error().Is(ErrSecretNotFound()));
}

TEST(SecretsTest, FileProviderExpandsHomeAndJoinsBaseDir) {
  testing::TempDir home;
  testing::TempDir site;
  home.Write("key", "home secret\n");
  site.Write("secrets/token", "site secret");
  site.Write("empty", "");
  ::setenv("HOME", home.path().c_str(), 1);
  // Relative keys are looked up under this base directory, while the home spellings below take
  // their directory from HOME.
  FileSecretProvider files("files", site.path());
  Context ctx;
  EXPECT_EQ(files.Resolve(ctx, nullptr, "~/key")->String(), "home secret\n");
  EXPECT_EQ(files.Resolve(ctx, nullptr, "$HOME/key")->String(), "home secret\n");
  EXPECT_EQ(files.Resolve(ctx, nullptr, "${HOME}/key")->String(), "home secret\n");
  EXPECT_EQ(files.Resolve(ctx, nullptr, "secrets/token")->String(), "site secret");
  // Only a home prefix followed by a path is expanded. A bare "~" or another variable is refused
  // with its text unchanged, not looked up as a file name.
  struct Case {
    const char* key;
    const char* message;
  } cases[] = {
      {"~", "unsupported file secret path expansion: ~"},
      {"$DEPLOY_TOKEN", "unsupported file secret path expansion: $DEPLOY_TOKEN"},
      {"missing", "secret not found: missing"},
      {"empty", "secret resolved to empty value: empty"},
  };
  for (const Case& c : cases) {
    auto v = files.Resolve(ctx, nullptr, c.key);
    ASSERT_FALSE(v.ok()) << c.key;
    EXPECT_EQ(v.error().message(), c.message);
  }
  // The directory exists, so this is a read failure and not "not found". Only the prefix is
  // compared, which leaves the wording of the cause open.
  auto dir = files.Resolve(ctx, nullptr, "secrets");
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(dir.error().message().starts_with("read file secret secrets: "))
      << dir.error().message();
}

TEST(SecretsTest, FileProviderReadsOnlyBoundedRegularFiles) {
  testing::TempDir site;
  ASSERT_EQ(::mkfifo(site.Join("fifo").c_str(), 0600), 0);
  // One byte over the limit is refused, while the next file, exactly at the limit, must still be
  // read in full.
  site.Write("huge", std::string(kMaxSecretFileBytes + 1, 'k'));
  site.Write("largest", std::string(kMaxSecretFileBytes, 'k'));
  FileSecretProvider files("files", site.path());
  Context ctx;
  // A FIFO with no writer would block an ordinary read forever; /dev/zero never ends.
  struct Case {
    // The messages show how a key becomes a path: "fifo" is joined to the base directory, but the
    // absolute "/dev/zero" is used as it stands.
    std::string key;
    std::string message;
  } cases[] = {
      {"fifo", "read file secret fifo: read " + site.Join("fifo") + ": not a regular file"},
      {"/dev/zero", "read file secret /dev/zero: read /dev/zero: not a regular file"},
      {"huge", "read file secret huge: read " + site.Join("huge") + ": file larger than " +
                   std::to_string(kMaxSecretFileBytes) + " bytes"},
  };
  for (const Case& c : cases) {
    auto v = files.Resolve(ctx, nullptr, c.key);
    ASSERT_FALSE(v.ok()) << c.key;
    EXPECT_EQ(v.error().message(), c.message);
    // Were these reported as "not found", a session would move on to its next provider and hide
    // the unreadable file.
    EXPECT_FALSE(v.error().Is(ErrSecretNotFound())) << c.key;
  }
  EXPECT_EQ(files.Resolve(ctx, nullptr, "largest")->String().size(), kMaxSecretFileBytes);
}

TEST(SecretsTest, SessionAsksProvidersInOrderAndStopsAtOtherErrors) {
  testing::TempDir site;
  site.Write("FROM_FILE", "file value");
  site.Write("QUOLM_TEST_BOTH", "file value");
  ::setenv("QUOLM_TEST_BOTH", "env value", 1);
  ::setenv("QUOLM_TEST_EMPTY", "", 1);
  site.Write("QUOLM_TEST_EMPTY", "file value");
  Session session;
  // The order of this list is the precedence: the environment is asked first and the file only
  // after a "not found".
  session.secret_providers = {std::make_shared<EnvSecretProvider>("env"),
                              std::make_shared<FileSecretProvider>("files", site.path())};
  Context ctx;
  EXPECT_EQ(session.ResolveSecret(ctx, "QUOLM_TEST_BOTH")->String(), "env value");
  EXPECT_EQ(session.ResolveSecret(ctx, "FROM_FILE")->String(), "file value");
  // An empty variable is an error, not "not found": the file is not consulted.
  EXPECT_TRUE(session.ResolveSecret(ctx, "QUOLM_TEST_EMPTY").error().Is(ErrSecretEmpty()));
  // When no provider has the key, the caller gets one plain "not found" with the key.
  EXPECT_EQ(session.ResolveSecret(ctx, "NOPE_QUOLM").error().message(),
            "secret not found: NOPE_QUOLM");
}

TEST(SecretsTest, SessionWithoutProvidersResolvesRuntimeValuesOnly) {
  auto values = std::make_shared<SecretValues>();
  (*values)["k"] = SecretValue("v");
  (*values)["e"] = SecretValue("");
  // The runtime values come first and the provider list is empty, so the map is the only source
  // here.
  Session session{values, {}};
  Context ctx;
  EXPECT_EQ(session.ResolveSecret(ctx, "k")->String(), "v");
  EXPECT_TRUE(session.ResolveSecret(ctx, "e").error().Is(ErrSecretEmpty()));
  // A null session is accepted and behaves like one that holds no secrets, even for a key the map
  // above contains.
  EXPECT_EQ(ResolveSecret(nullptr, ctx, "k").error().message(), "secret not found: k");
  EXPECT_FALSE(SecretValue("").Bytes().has_value());
}

}  // namespace
}  // namespace quolm::deployment
