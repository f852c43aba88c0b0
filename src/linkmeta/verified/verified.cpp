/*
 * Decides whether a fetch counts as verified and reports the outcome as a progress line. Verified
 * gets a reason from FirstFailure, where an empty string means success. The checks stop at the
 * first failure, so their order decides which reason is shown.
 */
#include "linkmeta/verified/verified.h"

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/tls1.h>
#include <openssl/x509.h>

#include <ctime>

#include "base/text.h"

namespace quolm::linkmeta::verified {

// A null start time means now. A failed time conversion returns -1, which falls below the minimum
// like an expired certificate.
long RemainingDays(X509* certificate) {
  int days = 0;
  int seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(certificate)) != 1) return -1;
  // Widened first, because 24856 days in seconds no longer fit 32 bits. The divisions truncate
  // toward zero: 29 days and 23 hours count as 29 and miss the limit of 30.
  const long long total = static_cast<long long>(days) * 86400 + seconds;
  const long long hours = total / 3600;
  return static_cast<long>(hours / 24);
}

// Judges the signature on the certificate, not its own key; an algorithm outside the list is
// refused.
bool StrongSignatureAlgorithm(X509* certificate) {
  switch (X509_get_signature_nid(certificate)) {
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
      return true;
    default:
      return false;
  }
}

bool StrongPublicKey(X509* certificate) {
  // Borrowed from the certificate, so it must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) return false;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_EC:
      return EVP_PKEY_get_bits(key) >= 256;
    case EVP_PKEY_RSA:
      return EVP_PKEY_get_bits(key) >= 2048;
    default:
      return false;
  }
}

namespace {

// The first failing check's reason, or empty when all hold.
std::string FirstFailure(const fetch::Request& request, const fetch::Response& response) {
  const fetch::TlsDetails& tls = response.tls;
  const std::string requested = request.url.String();
  // A redirect chain that ends at the requested address passes; the comparison is on the exact
  // text.
  if (response.redirects > 0 && response.final_url != requested) {
    auto final_url = base::Url::Parse(response.final_url);
    std::string shown =
        final_url.ok() ? fetch::DisplayHref(*final_url) : fetch::RedactedText(response.final_url);
    return "redirected to " + base::Quote(shown);
  }
  if (!tls.used) return "no TLS";
  // Protocol codes grow with the version: TLS 1.1 is 770, below 771 for TLS 1.2, and the message
  // shows that number.
  if (tls.version < TLS1_2_VERSION) return fmt::format("TLS version {}", tls.version);
  if (tls.certificate == nullptr) return "no certificate";
  // A chain refused only for a weak key or digest is explained by the checks below.
  if (!tls.chain_verified && !tls.weak_only) return "invalid certificate chain";
  X509* certificate = tls.certificate.get();
  if (long days = RemainingDays(certificate); days < kMinRemainingDays) {
    return fmt::format("certificate expires in {} days", days);
  }
  if (!StrongSignatureAlgorithm(certificate)) return "certificate algorithm";
  if (!StrongPublicKey(certificate)) return "public key strength";
  // Reached when the chain was refused as weak only, yet this certificate passed both strength
  // checks.
  if (!tls.chain_verified) return "invalid certificate chain";
  return "";
}

}  // namespace

bool Verified(const fetch::Request& request, const fetch::Response& response, bool verbose,
              std::ostream& w) {
  const std::string shown = base::Quote(fetch::DisplayHref(request.url));
  const std::string failure = FirstFailure(request, response);
  if (failure.empty()) {
    fetch::Progress(verbose, w, fmt::format("fetch {} verified\n", shown));
    return true;
  }
  fetch::Progress(verbose, w, fmt::format("fetch {} not verified ({})\n", shown, failure));
  return false;
}

}  // namespace quolm::linkmeta::verified
