// Git servers for end-to-end tests, on loopback: bare repositories served over smart HTTP
// by `git http-backend` behind lighttpd with Basic authentication, and over SSH by sshd on a
// high port with its own host key and one authorized key.
#pragma once

#include <memory>
#include <string>

#include "support/peers.h"

namespace quolm::testing {

// Runs the `git` command line; fails the test on a non-zero exit unless `may_fail`.
std::string Git(const std::vector<std::string>& args, bool may_fail = false);
// A new bare repository at `path`.
void InitBareRepo(const std::string& path);

class GitHttpServer {
 public:
  // Serves the bare repositories below `repos` at http://127.0.0.1:PORT/git/NAME; pushes and
  // fetches need the user and password. `work` holds the configuration and logs.
  static std::unique_ptr<GitHttpServer> Start(const std::string& work, const std::string& repos,
                                              const std::string& user, const std::string& password);
  std::string Url(const std::string& name) const;
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
};

class SshServer {
 public:
  // sshd on a free port with a host key made in `work`, accepting `authorized_key` (a public
  // key line) for the current user.
  static std::unique_ptr<SshServer> Start(const std::string& work,
                                          const std::string& authorized_key);
  // ssh://USER@127.0.0.1:PORT/PATH
  std::string Url(const std::string& path) const;
  // The known_hosts line for this server's host key.
  const std::string& KnownHostsLine() const { return known_hosts_; }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::string user_;
  std::string known_hosts_;
  std::unique_ptr<PeerProcess> process_;
};

// A new SSH key pair `path` and `path`.pub of `type` ("ed25519", "rsa"), encrypted with
// `passphrase` when it is not empty. Returns the public key line.
std::string MakeSshKey(const std::string& path, const std::string& type,
                       const std::string& passphrase);

}  // namespace quolm::testing
