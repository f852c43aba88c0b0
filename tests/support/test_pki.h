// Certificates for TLS tests, made with the openssl command from a test certificate
// authority: a sound one and the usual faults (expired, expiring soon, weak key, SHA-1
// signature, self-signed). Every leaf names 127.0.0.1 and localhost.
#pragma once

#include <string>

namespace quolm::testing {

struct TestCertificate {
  std::string cert_file;  // PEM, leaf only
  std::string key_file;
};

class TestPki {
 public:
  // Makes the authority and all leaves below `dir`; throws when openssl fails.
  explicit TestPki(const std::string& dir);

  const std::string& ca_file() const { return ca_file_; }
  TestCertificate good;
  TestCertificate expired;
  TestCertificate expiring_in_10_days;
  TestCertificate rsa1024;
  TestCertificate sha1;
  TestCertificate self_signed;

 private:
  TestCertificate Leaf(const std::string& name, const std::string& key_spec, const std::string& md,
                       const std::string& validity);
  std::string dir_;
  std::string ca_file_;
};

}  // namespace quolm::testing
