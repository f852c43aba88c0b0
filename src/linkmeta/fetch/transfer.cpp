/*
 * Runs one HTTP exchange with libcurl and translates its outcome into a Response. Transfer sets up
 * the handle and blocks in curl_easy_perform, while the callbacks collect headers, body and TLS
 * findings in a TransferState that lives on its stack. VerifyCallback records what the handshake
 * shows, and CaptureTls reads the open connection once a header block ends. Afterwards Transfer
 * decides whether a final response arrived: if so, a failure goes into body_error, otherwise it is
 * returned, with the handshake's findings kept when verification was the cause.
 */
#include "linkmeta/fetch/transfer.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace quolm::linkmeta::fetch {

namespace {

using base::Error;

// What the certificate verification saw during the last handshake of a transfer; the live
// connection is read again once the response headers arrive.
struct HandshakeState {
  bool used = false;
  int version = 0;
  // Holds its own reference, so the certificate is still there after a failed handshake has closed
  // the connection.
  std::shared_ptr<X509> leaf;
  std::string chain_error;
  // Kept apart from chain_error, so that a weak key or digest does not hide another reason for the
  // refusal.
  bool weak = false;
};

// The callbacks receive this object, or its handshake member, by address, so it must stay in place
// until curl_easy_perform returns. The curl handle in it is borrowed; Transfer owns it.
struct TransferState {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  HandshakeState handshake;
  // The headers of a response that ends the exchange (no redirect follows) arrived.
  bool final_headers = false;
  bool location_seen = false;
  int status = 0;
  std::string content_type;
  Error body_error;
};

// Reserves one slot number for the whole process. SslContextCallback stores under it and
// VerifyCallback reads under it, so both must get the same number; the static makes the
// reservation happen once, even with several threads.
int HandshakeIndex() {
  static const int kIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return kIndex;
}

// Takes over a reference the caller already owns. A certificate that is only borrowed needs
// X509_up_ref first, or it would be freed once too often.
std::shared_ptr<X509> Shared(X509* certificate) {
  if (certificate == nullptr) return nullptr;
  return std::shared_ptr<X509>(certificate, X509_free);
}

bool IsWeakError(int error) {
  return error == X509_V_ERR_EE_KEY_TOO_SMALL || error == X509_V_ERR_CA_KEY_TOO_SMALL ||
         error == X509_V_ERR_CA_MD_TOO_WEAK;
}

// Records why a chain is refused; the refusal itself stands (OpenSSL's verdict is returned).
int VerifyCallback(int preverify_ok, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  // Without the SSL object or the state there is nowhere to record, so OpenSSL's verdict passes
  // through unchanged.
  if (ssl == nullptr) return preverify_ok;
  auto* state =
      static_cast<HandshakeState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), HandshakeIndex()));
  if (state == nullptr) return preverify_ok;
  state->used = true;
  state->version = SSL_version(ssl);
  // OpenSSL may call this several times in one handshake. The leaf is taken once, and below the
  // first reason that is not a weakness stays: after an unknown issuer, a later expiry does not
  // replace it.
  if (state->leaf == nullptr) {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf != nullptr && X509_up_ref(leaf) == 1) state->leaf = Shared(leaf);
  }
  if (!preverify_ok) {
    int error = X509_STORE_CTX_get_error(store);
    if (IsWeakError(error)) {
      state->weak = true;
    } else if (state->chain_error.empty()) {
      state->chain_error = X509_verify_cert_error_string(error);
    }
  }
  return preverify_ok;
}

CURLcode SslContextCallback(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* state = static_cast<TransferState*>(user);
  // Each new TLS context starts with empty findings, so those of an earlier redirect hop are not
  // blamed on this one.
  state->handshake = HandshakeState();
  SSL_CTX_set_ex_data(ctx, HandshakeIndex(), &state->handshake);
  // Verification stays on: the callback only watches.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCallback);
  return CURLE_OK;
}

// Reads the TLS details of the connection while it is still open.
void CaptureTls(TransferState& state) {
  TlsDetails& tls = state.response->tls;
  // Starting from empty matters after a redirect from https to http: the details of the first
  // connection must not remain on a response that came without TLS.
  tls = TlsDetails();
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(state.curl, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return;
  }
  auto* ssl = static_cast<SSL*>(info->internals);
  tls.used = true;
  tls.version = SSL_version(ssl);
  // SSL_get1_peer_certificate returns a reference of its own, which Shared later releases.
  tls.certificate = Shared(SSL_get1_peer_certificate(ssl));
  long result = SSL_get_verify_result(ssl);
  // OpenSSL also reports X509_V_OK when the peer sent no certificate, so the result counts only
  // together with one.
  tls.chain_verified = tls.certificate != nullptr && result == X509_V_OK;
  if (!tls.chain_verified && tls.certificate != nullptr) {
    tls.chain_error = X509_verify_cert_error_string(result);
  }
}

// Only text is lowered, so prefix must be given in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                           line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// libcurl calls this once per header line, for each response of a redirect chain. The status line
// resets the state and the blank line judges the block: a 301 with Location leaves final_headers
// false, and the 200 after it sets it. Returning anything but the full size would abort the
// transfer.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  std::string_view line(data, size * count);
  if (StartsWithIgnoringCase(line, "http/")) {
    state.final_headers = false;
    state.location_seen = false;
    state.content_type.clear();
    long code = 0;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &code);
    state.status = static_cast<int>(code);
  } else if (StartsWithIgnoringCase(line, "location:")) {
    state.location_seen = true;
  } else if (StartsWithIgnoringCase(line, "content-type:")) {
    // 13 is the length of "content-type:"; a repeated header replaces the earlier value.
    state.content_type = std::string(TrimLine(line.substr(13)));
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &code);
    state.status = static_cast<int>(code);
    // A 3xx without Location, such as a 304, leads nowhere and so counts as the final response.
    // Interim 1xx responses do not.
    const bool redirect = state.status >= 300 && state.status < 400 && state.location_seen;
    state.final_headers = state.status >= 200 && !redirect;
    CaptureTls(state);
  }
  return size * count;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  const size_t n = size * count;
  std::string& body = state.response->body;
  // The check comes before the append, so the body never grows past the cap. Exactly 10485760
  // bytes still pass; one more fails.
  if (body.size() + n > kMaxBodyBytes) {
    state.body_error =
        Error::New(fmt::format("response body larger than {} bytes (the limit is {} MB)",
                               kMaxBodyBytes, kMaxBodyBytes >> 20));
    // This makes curl_easy_perform fail with a general write error, so Transfer prefers the text
    // stored in body_error.
    return CURL_WRITEFUNC_ERROR;
  }
  body.append(data, n);
  return n;
}

// A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which Transfer reports as
// "request cancelled". A request with a null context cannot be cancelled.
int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& state = *static_cast<TransferState*>(user);
  return state.request->context != nullptr && state.request->context->cancelled.load() ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The trusted roots are OpenSSL's: the files named by its standard environment variables
// when they are set, else the system's.
void SetTrustedRoots(CURL* curl) {
  // A variable that is set but empty counts as unset. The file and the directory are independent,
  // and both can apply.
  if (const char* file = std::getenv(X509_get_default_cert_file_env()); file && *file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv(X509_get_default_cert_dir_env()); dir && *dir) {
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
  }
}

}  // namespace

// Starts at 1 to keep the first letter: "GET" becomes "Get". An empty method stays empty.
std::string OperationName(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

Error Transfer(const Request& request, int timeout, Response& response) {
  GlobalInit();
  response = Response();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error::New("cannot create an HTTP client");
  TransferState state;
  state.curl = curl.get();
  state.request = &request;
  state.response = &response;
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const std::string url = request.url.String();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no body; merely naming the method HEAD would leave it waiting for
    // one.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // libcurl does not copy this list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // libcurl reads "Name:" as an order to drop the header; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return Error::New("cannot build request headers");
    // curl_slist_append returned the list it grew: ownership moves to the new head.
    (void)headers.release();
    headers.reset(appended);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Fetch checks the scheme of the first URL only; this holds redirect targets to the same two.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Seconds become milliseconds, 30 giving 30000. Zero or less sets no limit on the whole
  // exchange.
  if (timeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout) * 1000);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name, beyond having a valid chain.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  SetTrustedRoots(c);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, SslContextCallback);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &state);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeaderCallback);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
  // Progress is off by default in libcurl, and ProgressCallback would not be called without this.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(c);

  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    // The text belongs to the curl handle, so it is copied before the handle is freed.
    response.final_url = effective;
  }
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &response.redirects);
  // With these codes the last headers belong to a redirect that was not followed, so they do not
  // count as a received response.
  const bool redirect_failure =
      code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL;
  if (state.final_headers && !redirect_failure) {
    response.received = true;
    response.status = state.status;
    response.content_type = state.content_type;
  }
  if (code == CURLE_OK) return Error();

  std::string detail = state.body_error          ? state.body_error.message()
                       : error_buffer[0] != '\0' ? std::string(error_buffer)
                                                 : std::string(curl_easy_strerror(code));
  if (code == CURLE_ABORTED_BY_CALLBACK) detail = "request cancelled";
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    detail = fmt::format("stopped after {} redirects", kMaxRedirects);
  }
  // A count above zero shows that a redirect, not the requested URL, led to the refused scheme.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && response.redirects > 0) {
    detail = "redirect to a scheme other than http or https refused: " + detail;
  }
  Error err = Error::New(fmt::format("{} {}: {}", OperationName(request.method),
                                     base::Quote(DisplayHref(request.url)), detail));
  // The final headers arrived, so the status stands and the failure is left for the reader of the
  // body. The partial body is dropped so that it cannot pass for a whole one. A 200 with an
  // oversized body ends here.
  if (response.received) {
    response.body.clear();
    response.body_error = err;
    return Error();
  }
  const bool handshake_failed =
      code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR;
  if (handshake_failed && state.handshake.used) {
    // The handshake failed: keep what it showed, so the verified test can say why.
    TlsDetails& tls = response.tls;
    tls.used = true;
    tls.version = state.handshake.version;
    tls.certificate = state.handshake.leaf;
    tls.chain_verified = false;
    tls.chain_error = state.handshake.chain_error;
    // Another reason wins over weakness: a chain both expired and weak gets a chain_error, and
    // weak_only stays false.
    tls.weak_only = tls.chain_error.empty() && state.handshake.weak;
    // With no finding from the chain, the failure lies elsewhere, for example in a host name
    // mismatch, and libcurl's text gives the reason.
    if (tls.chain_error.empty() && !tls.weak_only) tls.chain_error = detail;
  }
  return err;
}

}  // namespace quolm::linkmeta::fetch
