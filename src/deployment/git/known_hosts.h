// known_hosts text: which host keys an SSH server may present. Lines hold host patterns
// (plain, "[host]:port", hashed "|1|salt|hash", with * and ? wildcards and ! negation), a key
// type and the base64 key; "@revoked" marks keys never to accept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::deployment::git {

class KnownHosts {
 public:
  // Parses the text; a malformed line fails with "line N: reason".
  static base::Result<KnownHosts> Parse(std::string_view text);
  // Adds the lines of another text (the user's standard files are read this way).
  void Merge(KnownHosts other);
  // Checks a server's raw public key blob for `host` on `port`: success when an entry for
  // the host has this key; otherwise an error saying the host is unknown or its key differs.
  base::Error Check(std::string_view host, int port, std::string_view key_blob) const;

 private:
  struct Entry {
    std::vector<std::string> patterns;
    std::string key;  // the decoded key blob
    bool revoked = false;
  };
  std::vector<Entry> entries_;
};

// The user's standard known_hosts files (~/.ssh/known_hosts, ~/.ssh/known_hosts2,
// /etc/ssh/ssh_known_hosts); files that do not exist are left out.
base::Result<KnownHosts> UserKnownHosts();

}  // namespace quolm::deployment::git
