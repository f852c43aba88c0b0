/*
 * Works out the credentials for a git remote and the form of its URL without a password.
 * ResolveAuth chooses by scheme: nothing for file, a token for HTTP and HTTPS, and a key with
 * known hosts for the rest, which is treated as SSH. CloneURL makes the same split to decide how
 * much user information to drop. Remotes without a scheme are read as scp-like, and both paths use
 * ScpUserEnd to find where the user part ends.
 */
#include "deployment/git/auth.h"

#include "base/space.h"
#include "base/text.h"
#include "base/url.h"
#include "deployment/errors.h"

namespace quolm::deployment::git {

using base::Error;
using base::Result;

namespace {

// The name must first be declared by the provider; the session is then asked for the declaration's
// lookup key. Errors of that second step are wrapped with the name, so the message tells which
// secret failed.
Result<SecretValue> Resolve(const Context& ctx, const Session* session, const Provider& provider,
                            std::string_view name) {
  auto declared = provider.secrets.Get(name);
  if (!declared.ok()) return declared.error();
  auto value = ResolveSecret(session, ctx, declared->LookupKey());
  if (!value.ok()) return Error::Wrap(value.error(), name);
  return value;
}

// Where the user information of an scp-like "user[:password]@host:path" remote ends, or npos:
// the last "@" before any "/" that still has the ":" of "host:path" after it (a password may
// hold "@", and so may a path: "git@host:a@b.git").
size_t ScpUserEnd(std::string_view remote) {
  std::string_view head = remote.substr(0, remote.find('/'));
  for (size_t at = head.rfind('@'); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : head.rfind('@', at - 1)) {
    if (remote.find(':', at) != std::string_view::npos) return at;
  }
  return std::string_view::npos;
}

// User, host and port of an SSH remote: "ssh://user@host:port/path" or the scp-like
// "user@host:path".
void SshAddress(const std::string& remote, Auth& auth) {
  // Stays in force when the remote names no user.
  auth.user = "git";
  if (remote.find("://") != std::string::npos) {
    if (auto url = base::Url::Parse(remote); url.ok()) {
      if (url->user && !url->user->username.empty()) auth.user = url->user->username;
      auth.host = url->Hostname();
      // A port that is absent, not a number or outside 1 to 65535 leaves auth.port at its initial
      // value.
      if (auto port = base::ParseInt(url->Port()); port && *port > 0 && *port < 65536) {
        auth.port = static_cast<int>(*port);
      }
    }
    return;
  }
  std::string_view rest = remote;
  size_t at = ScpUserEnd(rest);
  if (at != std::string_view::npos) {
    std::string_view user = rest.substr(0, at);
    // Drops a password: "bob:pw" gives "bob".
    user = user.substr(0, user.find(':'));
    if (!user.empty()) auth.user = std::string(user);
    rest = rest.substr(at + 1);
  }
  // Brackets protect the colons of an IPv6 host, so "[::1]:repo" gives "::1".
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    auth.host =
        std::string(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
  } else {
    auth.host = std::string(rest.substr(0, rest.find(':')));
  }
}

}  // namespace

std::string CloneURL(const std::string& remote) {
  size_t scheme = remote.find("://");
  if (scheme == std::string::npos) {
    size_t at = ScpUserEnd(remote);
    if (at == std::string::npos) return remote;
    // "bob:pw@host:x" has its colon at 3 and its "@" at 6, giving "bob@host:x". Without a colon
    // before the "@" there is no password to cut.
    size_t colon = remote.substr(0, at).find(':');
    if (colon == std::string::npos) return remote;
    return remote.substr(0, colon) + remote.substr(at);
  }
  bool ssh = !remote.starts_with("http://") && !remote.starts_with("https://") &&
             !remote.starts_with("file://");
  auto url = base::Url::Parse(remote);
  if (url.ok()) {
    // SSH keeps the user name, which the login needs, and loses only the password; the other
    // schemes lose both. With nothing to remove, the remote is returned exactly as written.
    if (!url->user || (ssh && !url->user->has_password)) return remote;
    if (ssh && !url->user->username.empty()) {
      url->user = base::Userinfo{url->user->username};
    } else {
      url->user.reset();
    }
    return url->String();
  }
  // Not a URL by the parser's rules: cut the user information out as text.
  size_t host = scheme + 3;
  // The search stops at the first "/" after the host, so an "@" in the path is not taken for the
  // end of the user information.
  size_t at = remote.substr(0, remote.find('/', host)).rfind('@');
  if (at == std::string::npos || at < host) return remote;
  if (!ssh) return remote.substr(0, host) + remote.substr(at + 1);
  size_t colon = remote.find(':', host);
  if (colon > at) return remote;
  return remote.substr(0, colon) + remote.substr(at);
}

Result<Auth> ResolveAuth(const Context& ctx, const Session* session, const Provider& provider,
                         const Settings& settings) {
  const std::string& remote = settings.remote_url;
  Auth auth;
  if (remote.starts_with("file://")) return auth;
  if (remote.starts_with("http://") || remote.starts_with("https://")) {
    auto token = Resolve(ctx, session, provider, "token");
    if (!token.ok()) return token.error();
    auth.kind = Auth::Kind::kBasic;
    auth.user = "quolmproviders";
    auth.password = std::move(*token);
    // CloneURL removes these from the URL, so they are carried in Auth instead. A user name
    // without a password is not recorded.
    if (auto url = base::Url::Parse(remote); url.ok() && url->user && url->user->has_password) {
      auth.url_user = url->user->username;
      auth.url_password = SecretValue(url->user->password);
    }
    return auth;
  }
  auth.kind = Auth::Kind::kSsh;
  // Tested before Resolve so that an undeclared key gives a message about SSH rather than the
  // general lookup error.
  if (!provider.secrets.Get("ssh_private_key").ok()) {
    return Error::New("ssh auth requires " + base::Quote("ssh_private_key"));
  }
  auto key = Resolve(ctx, session, provider, "ssh_private_key");
  if (!key.ok()) return key.error();
  auth.private_key = std::move(*key);
  // Only an undeclared passphrase is skipped; one that is declared but does not resolve is an
  // error.
  if (provider.secrets.Get("ssh_passphrase").ok()) {
    auto passphrase = Resolve(ctx, session, provider, "ssh_passphrase");
    if (!passphrase.ok()) return passphrase.error();
    auth.passphrase = std::move(*passphrase);
  }
  SshAddress(remote, auth);
  // The two sources are not merged: any non-blank setting replaces the user's known hosts
  // entirely.
  if (!base::TrimSpace(settings.known_hosts).empty()) {
    auto hosts = KnownHosts::Parse(settings.known_hosts);
    if (!hosts.ok()) return Error::Wrap(hosts.error(), "known_hosts");
    auth.known_hosts = std::move(*hosts);
  } else {
    auto hosts = UserKnownHosts();
    if (!hosts.ok()) return Error::Wrap(hosts.error(), "known_hosts");
    auth.known_hosts = std::move(*hosts);
  }
  return auth;
}

}  // namespace quolm::deployment::git
