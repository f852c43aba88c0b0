// The site's "verified" flag: whether the connection that delivered a page was a sound TLS
// connection (no redirect, TLS 1.2 or newer, a verified chain, a certificate that stays valid
// for 30 days, a strong signature algorithm and key).
#pragma once

#include <ostream>
#include <string>

#include "linkmeta/fetch/fetch.h"

namespace quolm::linkmeta::verified {

// Certificates expiring sooner than this many whole days are not trusted to stay valid.
inline constexpr long kMinRemainingDays = 30;

// True when every check holds. With `verbose`, one progress line names the first check that
// failed, or says the fetch is verified.
bool Verified(const fetch::Request& request, const fetch::Response& response, bool verbose,
              std::ostream& w);

// The whole days (remaining hours / 24, truncated) until the certificate expires; negative
// once expired.
long RemainingDays(X509* certificate);
// RSA PKCS #1 v1.5 or ECDSA, each with SHA-256, SHA-384 or SHA-512.
bool StrongSignatureAlgorithm(X509* certificate);
// ECDSA on a curve of at least 256 bits, or RSA with at least a 2048-bit modulus.
bool StrongPublicKey(X509* certificate);

}  // namespace quolm::linkmeta::verified
