/*
 * Turns a path into a checked handle to a regular file under a root, and computes its size, MIME
 * type and digests on demand. Make does the path checks and fills a State that copies of the File
 * share. Open checks the file type again, since the file may have changed in between, and both
 * digest passes read through it. Metadata and ETag run under separate once flags, so each outcome,
 * value or error, is kept for later calls.
 */
#include "deployment/file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/media_types.h"
#include "base/path.h"
#include "base/sniff.h"
#include "base/text.h"
#include "deployment/errors.h"

namespace quolm::deployment {

using base::Error;
using base::Result;

std::string MimetypeForPath(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  std::string type;
  // The dot counts only after the last separator: "a.d/readme" has no extension and gets the
  // fallback type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    type = base::MediaTypeByExtension(path.substr(dot), base::MediaTypeForm::kContentType);
  }
  return type.empty() ? "application/octet-stream" : type;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileReader::Read(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    // A read interrupted by a signal is tried again; other errors end the loop.
    if (errno != EINTR) return base::PathError("read", path_, errno);
  }
}

// Make sets the three path strings before the handle is returned. The remaining fields are written
// only inside their call_once, which is what lets the accessors read them afterwards without a
// lock.
struct File::State {
  std::string root;
  std::string path;
  std::string rel;

  std::once_flag metadata_once;
  int64_t size = 0;
  std::string mimetype;
  std::string hash;
  Error metadata_error;

  std::once_flag etag_once;
  std::string etag;
  Error etag_error;
};

namespace {

// The path made absolute against the working directory and cleaned.
Result<std::string> AbsPath(std::string_view path) {
  if (base::IsAbsPath(path)) return base::CleanPath(path);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return base::PathError("getwd", ".", errno);
  return base::JoinPath(cwd, path);
}

std::string Hex(const unsigned char* bytes, unsigned int n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size_t{n} * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high four bits come first, so byte 0xAF becomes "af".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

// Streams a file through a digest; `head` (when not null) receives the first 512 bytes.
Result<std::string> Digest(const File& file, const EVP_MD* md, std::string* head) {
  auto reader = file.Open();
  if (!reader.ok()) return reader.error();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return Error::New("digest initialisation failed");
  }
  // 256 << 10 is 262144 bytes, held on the heap rather than the stack.
  std::string buffer(size_t{256} << 10, '\0');
  for (;;) {
    auto n = (*reader)->Read(buffer.data(), buffer.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    // Reads may be short, so the head can fill over several rounds: after a first read of 200
    // bytes, the next adds at most 312.
    if (head != nullptr && head->size() < 512) {
      head->append(buffer.data(), std::min<size_t>(*n, 512 - head->size()));
    }
    EVP_DigestUpdate(ctx.get(), buffer.data(), *n);
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return Hex(out, len);
}

}  // namespace

Result<File> File::Make(std::string_view root, std::string_view path) {
  auto abs_root = AbsPath(root);
  // An empty root is refused even when AbsPath succeeds, so it cannot stand for the working
  // directory.
  if (!abs_root.ok() || root.empty()) return WithDetail(ErrInvalidRoot(), root);
  auto abs_path = AbsPath(path);
  if (!abs_path.ok() || path.empty()) {
    Error cause = abs_path.ok() ? Error::New("empty path") : abs_path.error();
    return Error::Wrap(cause, "invalid file path " + base::Quote(path));
  }
  struct stat st;
  // lstat reports on a link itself; stat would follow it and the symlink test below could not
  // match.
  if (::lstat(abs_path->c_str(), &st) != 0) {
    return Error::Wrap(base::PathError("lstat", *abs_path, errno),
                       "stat " + base::Quote(*abs_path));
  }
  if (S_ISLNK(st.st_mode)) return WithDetail(ErrSymlink(), *abs_path);
  if (!S_ISREG(st.st_mode)) return WithDetail(ErrNotRegularFile(), *abs_path);
  auto rel = base::RelPath(*abs_root, *abs_path);
  // Tests for ".." as a whole path component, so a file named "..notes" directly in the root is
  // still accepted.
  if (!rel.ok() || *rel == ".." || rel->starts_with("../")) {
    return WithDetail(ErrOutsideRoot(), *abs_path + " is outside " + *abs_root);
  }
  File file;
  file.state_ = std::make_shared<State>();
  file.state_->root = *abs_root;
  file.state_->path = *abs_path;
  file.state_->rel = base::ToSlash(*rel);
  return file;
}

const std::string& File::Root() const { return state_->root; }
const std::string& File::LocalPath() const { return state_->path; }
const std::string& File::RelPath() const { return state_->rel; }

Result<std::unique_ptr<FileReader>> File::Open() const {
  // O_NOFOLLOW makes the open fail if the last path component has become a symlink since Make, and
  // O_CLOEXEC keeps the descriptor out of programs this process executes.
  int fd = ::open(state_->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return base::PathError("open", state_->path, errno);
  // Opened without blocking so that a FIFO put in place of the file cannot hang the open;
  // reads of a regular file never block anyway.
  struct stat st;
  // fstat examines the descriptor just opened, so the object checked is the one that will be read,
  // whatever the path names by then.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return WithDetail(ErrNotRegularFile(), state_->path);
  }
  // From here the reader owns the descriptor and closes it.
  return std::make_unique<FileReader>(fd, state_->path);
}

namespace {

// Stops at the first failure and may have set the size by then, so the accessors must test the
// error before using a value.
void ComputeMetadata(const File& file, int64_t& size, std::string& mimetype, std::string& hash,
                     Error& error) {
  struct stat st;
  if (::stat(file.LocalPath().c_str(), &st) != 0) {
    error = base::PathError("stat", file.LocalPath(), errno);
    return;
  }
  size = st.st_size;
  std::string head;
  auto digest = Digest(file, EVP_sha256(), &head);
  if (!digest.ok()) {
    error = digest.error();
    return;
  }
  hash = *digest;
  mimetype = MimetypeForPath(file.LocalPath());
  // Sniffing is only a fallback for when the extension gives the generic type. An empty file has
  // no head to sniff and keeps "application/octet-stream".
  if (mimetype == "application/octet-stream" && !head.empty()) {
    std::string sniffed(base::SniffContentType(head));
    if (!sniffed.empty()) mimetype = sniffed;
  }
}

}  // namespace

const File::State& File::Metadata() const {
  // Concurrent callers block here until the first one finishes, so the state returned is complete.
  // A const method can fill it because state_ points to a non-const State.
  std::call_once(state_->metadata_once, [this] {
    ComputeMetadata(*this, state_->size, state_->mimetype, state_->hash, state_->metadata_error);
  });
  return *state_;
}

Result<int64_t> File::Size() const {
  const State& s = Metadata();
  if (s.metadata_error) return s.metadata_error;
  return s.size;
}

Result<std::string> File::Mimetype() const {
  const State& s = Metadata();
  if (s.metadata_error) return s.metadata_error;
  return s.mimetype;
}

Result<std::string> File::Hash() const {
  const State& s = Metadata();
  if (s.metadata_error) return s.metadata_error;
  return s.hash;
}

Result<std::string> File::ETag() const {
  // Kept apart from Metadata so that the MD5 pass is paid for only when asked for, and a failure
  // here leaves the size and SHA-256 hash usable.
  std::call_once(state_->etag_once, [this] {
    auto digest = Digest(*this, EVP_md5(), nullptr);
    if (digest.ok()) {
      state_->etag = *digest;
    } else {
      state_->etag_error = digest.error();
    }
  });
  if (state_->etag_error) return state_->etag_error;
  return state_->etag;
}

}  // namespace quolm::deployment
