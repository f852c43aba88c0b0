/*
 * Reads known_hosts text into entries and decides from them whether a server's key is acceptable.
 * Parse turns each usable line into one Entry with its patterns and decoded key, and Merge joins
 * the entries of several texts. Check then builds the name a host has in such a file and goes
 * through all entries, matching plain or hashed patterns. A matching revocation wins over an
 * acceptance wherever the two stand, so the order of lines and files does not change whether a key
 * is accepted.
 */
#include "deployment/git/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "base/path.h"
#include "base/space.h"

namespace quolm::deployment::git {

using base::Error;
using base::Result;

namespace {

bool DecodeBase64(std::string_view text, std::string& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes. "QUI=" returns 3, and taking off one '='
  // leaves the 2 real bytes; without this the key would never equal the server's blob.
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt.
bool HashedMatch(std::string_view pattern, const std::string& name) {
  // The search starts at 3, just after "|1|", so it finds the bar between salt and hash. The exact
  // bytes of the name are hashed, so wildcards have no meaning here.
  size_t bar = pattern.find('|', 3);
  if (bar == std::string_view::npos) return false;
  std::string salt, hash;
  if (!DecodeBase64(pattern.substr(3, bar - 3), salt) ||
      !DecodeBase64(pattern.substr(bar + 1), hash)) {
    return false;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), out, &len);
  return hash == std::string_view(reinterpret_cast<const char*>(out), len);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// "*" matches any run of characters and "?" one character; everything else, brackets of
// "[host]:port" included, matches itself ignoring case.
bool Glob(std::string_view p, std::string_view s) {
  // On a mismatch the last star takes one more character and matching resumes after it. For "a*c"
  // and "abcc" the star first takes "b"; the pattern then ends one character early, so the star
  // takes "bc" and the final "c" matches. Going back to the last star is enough, and no recursion
  // is needed.
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || Lower(p[pi]) == Lower(s[si]))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool PatternMatch(std::string_view pattern, const std::string& name) {
  if (pattern.starts_with("|1|")) return HashedMatch(pattern, name);
  return Glob(pattern, name);
}

}  // namespace

Result<KnownHosts> KnownHosts::Parse(std::string_view text) {
  KnownHosts hosts;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(start, end - start));
    start = end + 1;
    // Blank lines and comments count too, so the number in an error is the one an editor shows.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto fields = Fields(line);
    Entry entry;
    if (fields.front().front() == '@') {
      if (fields.front() == "@cert-authority") continue;  // certificates are not used here
      if (fields.front() != "@revoked") {
        return Error::New("line " + std::to_string(number) + ": unknown marker " +
                          std::string(fields.front()));
      }
      entry.revoked = true;
      // With the marker gone, hosts, key type and key are at 0, 1 and 2 for both kinds of line. A
      // lone "@revoked" leaves no fields and is reported below.
      fields.erase(fields.begin());
    }
    if (fields.size() < 3) {
      return Error::New("line " + std::to_string(number) + ": expected hosts, key type and key");
    }
    if (!DecodeBase64(fields[2], entry.key)) {
      return Error::New("line " + std::to_string(number) + ": key is not valid base64");
    }
    std::string_view patterns = fields[0];
    size_t p = 0;
    while (p <= patterns.size()) {
      size_t comma = patterns.find(',', p);
      if (comma == std::string_view::npos) comma = patterns.size();
      if (comma > p) entry.patterns.emplace_back(patterns.substr(p, comma - p));
      p = comma + 1;
    }
    hosts.entries_.push_back(std::move(entry));
  }
  return hosts;
}

void KnownHosts::Merge(KnownHosts other) {
  for (Entry& e : other.entries_) entries_.push_back(std::move(e));
}

Error KnownHosts::Check(std::string_view host, int port, std::string_view key_blob) const {
  // Port 22 gives the bare host, while port 2222 gives "[git.example.org]:2222", so an entry for
  // the bare name does not cover another port.
  std::string name = port == 22 || port <= 0
                         ? std::string(host)
                         : "[" + std::string(host) + "]:" + std::to_string(port);
  bool listed = false;
  bool accepted = false;
  for (const Entry& e : entries_) {
    bool match = false;
    bool negated = false;
    for (const std::string& pattern : e.patterns) {
      if (!pattern.empty() && pattern.front() == '!') {
        if (PatternMatch(std::string_view(pattern).substr(1), name)) negated = true;
      } else if (PatternMatch(pattern, name)) {
        match = true;
      }
    }
    // One negated match cancels the whole entry: "*.example.org,!old.example.org" says nothing
    // about old.example.org, whatever the order of its patterns.
    if (!match || negated) continue;
    if (e.revoked) {
      if (e.key == key_blob) return Error::New("host key for " + name + " is revoked");
      continue;
    }
    listed = true;
    // The loop goes on after a match, because a later entry may revoke this very key. A host may
    // also have several keys, and one equal key is enough.
    if (e.key == key_blob) accepted = true;
  }
  if (accepted) return Error();
  if (listed) return Error::New("host key for " + name + " does not match known_hosts");
  return Error::New("host " + name + " is not in known_hosts");
}

Result<KnownHosts> UserKnownHosts() {
  KnownHosts all;
  std::vector<std::string> files;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    files.push_back(base::JoinPath(home, ".ssh/known_hosts"));
    files.push_back(base::JoinPath(home, ".ssh/known_hosts2"));
  }
  files.push_back("/etc/ssh/ssh_known_hosts");
  for (const std::string& file : files) {
    auto text = base::ReadFile(file);
    if (!text.ok()) {
      // Only absence is forgiven. Passing over a file that cannot be read could hide a revocation
      // in it.
      if (text.error().Is(base::ErrNotExist())) continue;
      return text.error();
    }
    auto parsed = KnownHosts::Parse(*text);
    if (!parsed.ok()) return Error::New(file + ": " + parsed.error().message());
    all.Merge(std::move(*parsed));
  }
  return all;
}

}  // namespace quolm::deployment::git
