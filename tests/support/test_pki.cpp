/*
 * Builds a small certificate authority on disk by running the openssl command, then signs a set of
 * leaf certificates with it. The constructor first writes the bookkeeping files and configuration
 * that `openssl ca` reads, then makes the root key and certificate, and only then calls Leaf,
 * because signing needs all of them. The self-signed certificate bypasses the authority. File
 * names passed to openssl are relative to the working directory given to each command, while the
 * paths handed to callers carry the directory as a prefix.
 */
#include "support/test_pki.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace quolm::testing {

namespace {

// Turns a non-zero exit code into an exception that carries the arguments and both output streams,
// so a failed setup shows which command broke.
void Openssl(const std::vector<std::string>& args, const std::string& cwd) {
  ProcessOptions options;
  options.cwd = cwd;
  ProcessResult r = RunProcess("/usr/bin/openssl", args, options);
  if (r.exit_code != 0) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error("openssl" + line + " failed: " + r.out + r.err);
  }
}

// Formats a time as UTC in the form that -startdate and -enddate accept: time 0 gives
// 19700101000000Z. Those 15 characters and the terminator fit the buffer.
std::string AsnTime(std::time_t t) {
  char buffer[32];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buffer, sizeof(buffer), "%Y%m%d%H%M%SZ", &tm);
  return buffer;
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl is started to read it.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TestPki::TestPki(const std::string& dir) : dir_(dir) {
  std::filesystem::create_directories(dir + "/newcerts");
  WriteFile(dir + "/index.txt", "");
  WriteFile(dir + "/serial", "1000\n");
  WriteFile(dir + "/ca.cnf",
            "[ca]\ndefault_ca = test_ca\n"
            "[test_ca]\ndir = " +
                dir +
                "\ndatabase = $dir/index.txt\n"
                "new_certs_dir = $dir/newcerts\nserial = $dir/serial\n"
                "certificate = $dir/ca.pem\nprivate_key = $dir/ca.key\ndefault_md = sha256\n"
                "policy = any\nunique_subject = no\nemail_in_dn = no\n"
                "[any]\ncommonName = supplied\n"
                "[leaf]\nbasicConstraints = CA:FALSE\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n"
                "keyUsage = digitalSignature, keyEncipherment\nextendedKeyUsage = serverAuth\n");
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
           "-days", "3650", "-sha256", "-subj", "/CN=Quolm Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
          dir);
  ca_file_ = dir + "/ca.pem";
  const std::time_t now = std::time(nullptr);
  good = Leaf("good", "rsa:2048", "sha256", "-days=365");
  expired =
      Leaf("expired", "rsa:2048", "sha256",
           "-startdate=" + AsnTime(now - 400 * 86400) + " -enddate=" + AsnTime(now - 30 * 86400));
  // An hour past the tenth day, so the remaining whole days read 10.
  expiring_in_10_days =
      Leaf("expiring", "rsa:2048", "sha256", "-enddate=" + AsnTime(now + 10 * 86400 + 3600));
  rsa1024 = Leaf("rsa1024", "rsa:1024", "sha256", "-days=365");
  sha1 = Leaf("sha1", "rsa:2048", "sha1", "-days=365");
  self_signed.cert_file = dir + "/self.pem";
  self_signed.key_file = dir + "/self.key";
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out",
           "self.pem", "-days", "365", "-sha256", "-subj", "/CN=127.0.0.1", "-addext",
           "subjectAltName=IP:127.0.0.1,DNS:localhost"},
          dir);
}

TestCertificate TestPki::Leaf(const std::string& name, const std::string& key_spec,
                              const std::string& md, const std::string& validity) {
  Openssl({"req", "-new", "-newkey", key_spec, "-nodes", "-keyout", name + ".key", "-out",
           name + ".csr", "-subj", "/CN=127.0.0.1"},
          dir_);
  std::vector<std::string> args = {"ca",          "-batch", "-config",    "ca.cnf",  "-extensions",
                                   "leaf",        "-md",    md,           "-notext", "-in",
                                   name + ".csr", "-out",   name + ".pem"};
  // Validity options come as "-opt=value" words separated by spaces.
  size_t start = 0;
  // "-startdate=A -enddate=B" becomes four arguments: -startdate, A, -enddate, B. For the last
  // word `end` is the string's size, so `start` moves past it and the loop ends.
  while (start < validity.size()) {
    size_t end = validity.find(' ', start);
    if (end == std::string::npos) end = validity.size();
    std::string word = validity.substr(start, end - start);
    size_t eq = word.find('=');
    args.push_back(word.substr(0, eq));
    args.push_back(word.substr(eq + 1));
    start = end + 1;
  }
  Openssl(args, dir_);
  return {dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
}

}  // namespace quolm::testing
