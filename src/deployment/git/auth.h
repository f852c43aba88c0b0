// How the git engine authenticates to its remote, chosen by the remote URL: nothing for
// file://, HTTP Basic with the "token" secret for http(s)://, an SSH key for anything else,
// with the server's host key checked against known_hosts.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "deployment/context.h"
#include "deployment/git/known_hosts.h"
#include "deployment/git/settings.h"
#include "deployment/provider.h"
#include "deployment/secrets.h"

namespace quolm::deployment::git {

struct Auth {
  enum class Kind { kNone, kBasic, kSsh };
  Kind kind = Kind::kNone;
  std::string user;
  SecretValue password;  // Basic
  // Basic: the user and password written into an http(s) remote URL, offered before the
  // token; the clone keeps the URL without them (see CloneURL).
  std::string url_user;
  SecretValue url_password;
  SecretValue private_key;  // SSH, PEM text
  std::optional<SecretValue> passphrase;
  // SSH: the host and port the remote URL names, and the known host keys (the settings'
  // known_hosts text, or the user's standard files when that is blank).
  std::string host;
  int port = 22;
  KnownHosts known_hosts;
};

// The remote URL as the working clone stores it: without the user information of an http(s)
// or file URL, and without the password of an SSH remote (its user name picks the account).
// Credentials reach libgit2 only through its callbacks, never through the clone's config.
std::string CloneURL(const std::string& remote);

// Resolves the secrets the remote needs through the session.
base::Result<Auth> ResolveAuth(const Context& ctx, const Session* session, const Provider& provider,
                               const Settings& settings);

}  // namespace quolm::deployment::git
