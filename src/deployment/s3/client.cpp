/*
 * Sends signed HEAD and PUT requests to an S3 service through libcurl and turns the answers into
 * results or errors. Head and Put fill an Exchange and pass it to Perform, which runs Attempt
 * until one succeeds, fails for good or uses up the attempts. Attempt configures the handle from
 * scratch, and libcurl then calls ReadBody, KeepBody, KeepHeader and CheckStop, which report back
 * through that same Exchange. A Client must exist before a Connection, since its constructor
 * initialises libcurl, and must outlive it, since the connection keeps a reference.
 */
#include "deployment/s3/client.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "base/path.h"
#include "base/url.h"

namespace quolm::deployment::s3 {
namespace {

// The payload hash of a request without body.
constexpr std::string_view kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The part of an error answer kept for its message.
constexpr size_t kMaxErrorBody = size_t{64} << 10;

void GlobalInit() {
  // curl_global_init is not thread-safe on every build of libcurl, so it runs once however many
  // clients are built.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The text of the first <Tag>...</Tag> of an error document, empty when absent.
std::string XmlElement(std::string_view body, std::string_view tag) {
  std::string open = fmt::format("<{}>", tag);
  std::string close = fmt::format("</{}>", tag);
  size_t start = body.find(open);
  if (start == std::string_view::npos) return "";
  start += open.size();
  size_t end = body.find(close, start);
  if (end == std::string_view::npos) return "";
  // Cut to 512 bytes so that a long element cannot swell the error text. For
  // "<Code>SlowDown</Code>" and the tag "Code" this gives "SlowDown".
  return std::string(body.substr(start, std::min<size_t>(end - start, 512)));
}

// Retried once more when the attempts allow: failures of the connection, and answers by which
// the service says it is busy or broken.
bool TransientCurlError(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    // Timeouts, TLS failures and aborts by a callback land here and are final.
    default:
      return false;
  }
}

bool TransientStatus(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// Sleeps for `delay`, waking early with the stop error.
base::Error Backoff(std::chrono::milliseconds delay, const StopCheck& stop) {
  auto until = std::chrono::steady_clock::now() + delay;
  // Sleeping in steps of 10 ms lets a 100 ms delay notice a stop up to about ten times on the way.
  while (std::chrono::steady_clock::now() < until) {
    if (base::Error err = stop()) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return stop();
}

// The state of one request, shared with libcurl's callbacks.
struct Exchange {
  std::string_view method;
  std::string url;
  const PutRequest* upload = nullptr;
  const StopCheck* stop = nullptr;
  uint64_t offset = 0;
  base::Error stopped;     // why a callback stopped the transfer
  base::Error read_error;  // the local file failed
  long status = 0;
  std::string etag;
  std::string body;
  char curl_error[CURL_ERROR_SIZE] = {};
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  const PutRequest& upload = *exchange->upload;
  // Capped at the declared length, so a file that has grown sends no extra bytes. With 100000
  // bytes and a 65536-byte buffer, full reads return 65536, 34464 and then 0, which tells libcurl
  // the body is complete.
  size_t want = std::min<uint64_t>(size * count, upload.size - exchange->offset);
  if (want == 0) return 0;
  ssize_t got;
  do {
    // pread takes its position from `offset` and leaves the descriptor's own alone, so a retry
    // starts over simply by setting `offset` to 0.
    got = pread(upload.fd, buffer, want, static_cast<off_t>(exchange->offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    exchange->read_error = base::PathError("read", upload.path, errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    // The declared length cannot be met: the file shrank after it was hashed.
    exchange->read_error =
        base::Error::New(fmt::format("read {}: file changed while uploading", upload.path));
    return CURL_READFUNC_ABORT;
  }
  exchange->offset += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t n = size * count;
  // What exceeds the limit is dropped but still counted in the return value, because a smaller
  // count makes libcurl fail the transfer.
  if (exchange->body.size() < kMaxErrorBody) {
    exchange->body.append(data, std::min(n, kMaxErrorBody - exchange->body.size()));
  }
  return n;
}

size_t KeepHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  // "ETag" has four letters, so only a colon at index 4 can match; "Date:" passes that test too
  // and is dropped by name. A line ETag: "abc" loses its leading blank and line break and is
  // stored as "abc", quotes kept.
  size_t colon = line.find(':');
  if (colon == 4) {
    std::string name(line.substr(0, 4));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "etag") {
      std::string_view value = line.substr(5);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      exchange->etag = std::string(value);
    }
  }
  return size * count;
}

int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<Exchange*>(user);
  if (base::Error err = (*exchange->stop)()) {
    exchange->stopped = err;
    // A nonzero result makes libcurl abort; the reason survives in `stopped`, which Attempt
    // reports in place of libcurl's own error.
    return 1;
  }
  return 0;
}

base::Error Attempt(CURL* curl, const ClientOptions& options, Exchange& exchange, bool& retry) {
  // Clears what an earlier attempt left behind. `stopped` and `read_error` need no clearing:
  // either one returns with `retry` still false, so no further attempt follows.
  exchange.offset = 0;
  exchange.status = 0;
  exchange.etag.clear();
  exchange.body.clear();
  exchange.curl_error[0] = '\0';

  // Reset drops the last request's settings but keeps the open connection for reuse.
  curl_easy_reset(curl);
  std::string sigv4 = fmt::format("aws:amz:{}:s3", options.region);
  curl_easy_setopt(curl, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, options.access_key_id.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, options.secret_access_key.c_str());
  // Keeps "." and ".." segments of a key, which libcurl would otherwise resolve away, changing the
  // object addressed.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Without this libcurl may use signals for timeouts, which does not work with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.timeout_seconds);
  // A peer that stops answering fails the request instead of holding it forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.timeout_seconds);
  if (!options.ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_bundle.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.curl_error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  // Progress callbacks are off by default, and CheckStop would then not be called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckStop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);

  curl_slist* headers = nullptr;
  // The hash goes out in the headers before ReadBody supplies the first byte, so it has to be
  // known beforehand. A HEAD signs the hash of an empty body.
  std::string payload_hash = fmt::format("x-amz-content-sha256: {}",
                                         exchange.upload ? exchange.upload->sha256 : kEmptySha256);
  headers = curl_slist_append(headers, payload_hash.c_str());
  std::string content_type;
  std::string cache_control;
  if (exchange.upload != nullptr) {
    const PutRequest& upload = *exchange.upload;
    content_type = "Content-Type: " + upload.content_type;
    headers = curl_slist_append(headers, content_type.c_str());
    if (!upload.cache_control.empty()) {
      cache_control = "Cache-Control: " + upload.cache_control;
      headers = curl_slist_append(headers, cache_control.c_str());
    }
    // No "Expect:" header to turn off "100 Continue": libcurl would sign the empty header
    // and then leave it out of the request. It only asks for large bodies anyway.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
  } else {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  CURLcode code = curl_easy_perform(curl);
  // libcurl does not copy the list, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.status);

  // These come first: a callback that aborts also makes `code` a failure, whose message would hide
  // the real cause.
  if (exchange.stopped) return exchange.stopped;
  if (exchange.read_error) return exchange.read_error;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return base::Error::New(fmt::format("{} {}: no answer for {} seconds: gave up", exchange.method,
                                        exchange.url, options.timeout_seconds));
  }
  if (code != CURLE_OK) {
    retry = TransientCurlError(code);
    std::string detail =
        exchange.curl_error[0] != '\0' ? exchange.curl_error : curl_easy_strerror(code);
    return base::Error::New(fmt::format("{} {}: {}", exchange.method, exchange.url, detail));
  }
  if (exchange.status >= 200 && exchange.status < 300) return {};
  retry = TransientStatus(exchange.status);
  std::string error_code = XmlElement(exchange.body, "Code");
  std::string message = XmlElement(exchange.body, "Message");
  // A HEAD answer has no body to take a code from, so 404 is named here.
  if (error_code.empty() && exchange.status == 404) error_code = "NotFound";
  std::string text = fmt::format("{} {}: HTTP {}", exchange.method, exchange.url, exchange.status);
  if (!error_code.empty()) text += ": " + error_code;
  if (!message.empty()) text += ": " + message;
  // The service's code can call for a retry where the status does not, such as RequestTimeout sent
  // with HTTP 400.
  if (error_code == "SlowDown" || error_code == "RequestTimeout" || error_code == "InternalError") {
    retry = true;
  }
  return base::Error::New(std::move(text));
}

base::Error Perform(CURL* curl, const ClientOptions& options, Exchange& exchange) {
  if (curl == nullptr) return base::Error::New("curl: cannot create a request handle");
  // Zero or a negative setting still makes one attempt.
  int attempts = std::max(1, options.max_attempts);
  std::chrono::milliseconds delay(100);
  for (int attempt = 1;; ++attempt) {
    if (base::Error err = (*exchange.stop)()) return err;
    bool retry = false;
    base::Error err = Attempt(curl, options, exchange, retry);
    if (!err || !retry || attempt >= attempts) return err;
    if (base::Error stopped = Backoff(delay, *exchange.stop)) return stopped;
    // Waits grow 100, 200, 400, 800, 1600 and then stay at 2000 ms; three attempts wait 100 and
    // 200.
    delay = std::min(delay * 2, std::chrono::milliseconds(2000));
  }
}

}  // namespace

std::string EncodeKey(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size() + key.size() / 4);
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 128 up; a signed char could index
  // before kHex. "a b" becomes "a%20b", and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : key) {
    if (Unreserved(c) || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string BaseEndpoint(std::string_view endpoint) {
  base::Result<base::Url> url = base::Url::Parse(endpoint);
  if (!url.ok()) return std::string(endpoint);
  base::Url base;
  base.scheme = url->scheme;
  base.user = url->user;
  base.host = url->host;
  return base.String();
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  GlobalInit();
  base::Result<base::Url> url = base::Url::Parse(options_.base_endpoint);
  // The parsed user information is not copied, which keeps it out of request URLs and of the
  // messages that quote them.
  if (url.ok() && !url->host.empty()) {
    scheme_ = url->scheme;
    host_ = url->host;
  } else {
    // Not an absolute URL: requests go to it as written and fail with libcurl's message.
    host_ = options_.base_endpoint;
  }
}

std::string Client::ObjectUrl(std::string_view bucket, std::string_view key) const {
  std::string prefix = scheme_.empty() ? "" : scheme_ + "://";
  // Bucket "b" and key "a b" give HOST/b/a%20b in path style and b.HOST/a%20b otherwise.
  if (options_.path_style) {
    return fmt::format("{}{}/{}/{}", prefix, host_, EncodeKey(bucket), EncodeKey(key));
  }
  return fmt::format("{}{}.{}/{}", prefix, bucket, host_, EncodeKey(key));
}

// A failed curl_easy_init leaves `curl_` null, which Perform reports as an error.
Connection::Connection(const Client& client) : client_(client), curl_(curl_easy_init()) {}

Connection::~Connection() { curl_easy_cleanup(curl_); }

base::Result<HeadResult> Connection::Head(std::string_view bucket, std::string_view key,
                                          const StopCheck& stop) {
  Exchange exchange;
  exchange.method = "HEAD";
  exchange.url = client_.ObjectUrl(bucket, key);
  exchange.stop = &stop;
  base::Error err = Perform(curl_, client_.options(), exchange);
  // Attempt reports a 404 as an error, so the status is checked before `err`; for a HEAD it is a
  // valid answer.
  if (exchange.status == 404) return HeadResult{};
  if (err) return err;
  return HeadResult{true, exchange.etag};
}

base::Error Connection::Put(const PutRequest& request, const StopCheck& stop) {
  Exchange exchange;
  exchange.method = "PUT";
  exchange.url = client_.ObjectUrl(request.bucket, request.key);
  exchange.upload = &request;
  exchange.stop = &stop;
  return Perform(curl_, client_.options(), exchange);
}

}  // namespace quolm::deployment::s3
