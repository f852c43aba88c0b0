/*
 * Keeps records of texts in one nameless temporary file. Put reserves a range at the end of the
 * file and returns it as a Span, which Get needs to read the texts back.
 */
#include "site/text_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/bytes.h"
#include "base/tempfile.h"

namespace quolm::site {

using base::Error;

namespace {

Error StoreError(std::string_view op, int err) {
  return Error::New("page text store: " + std::string(op) + ": " + std::strerror(err));
}

}  // namespace

base::Result<std::shared_ptr<TextStore>> TextStore::Open(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Where O_TMPFILE fails, a named file is created and unlinked at once. Only a name that is
  // already taken leads to another attempt.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    std::string tmp = base::NewTempPath(dir + "/");
    int slot = base::RememberTemp(tmp);
    {
      base::TempCreation creation;
      fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    // Saved first, since the calls below may change errno.
    int err = errno;
    if (fd >= 0) ::unlink(tmp.c_str());
    base::ForgetTemp(slot);
    if (fd < 0 && err != EEXIST) return StoreError("open in " + dir, err);
  }
  if (fd < 0) return StoreError("open in " + dir, EEXIST);
  return std::shared_ptr<TextStore>(new TextStore(fd));
}

TextStore::~TextStore() { ::close(fd_); }

base::Result<TextStore::Span> TextStore::Put(const std::vector<std::string_view>& texts) {
  // A record is the texts one after another, each preceded by its length.
  std::string record;
  size_t total = 0;
  for (std::string_view t : texts) total += 8 + t.size();
  record.reserve(total);
  for (std::string_view t : texts) base::AppendText(record, t);
  auto size = static_cast<int64_t>(record.size());
  // The atomic add gives each caller a range of its own, so parallel writers need no lock. With
  // the end at 100, a record of 18 bytes gets offset 100 and the next one 118.
  int64_t offset = end_.fetch_add(size, std::memory_order_relaxed);
  size_t done = 0;
  while (done < record.size()) {
    ssize_t n = ::pwrite(fd_, record.data() + done, record.size() - done,
                         static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as EIO instead of looping forever.
    if (n <= 0) return StoreError("write", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return Span{offset, size};
}

base::Result<std::vector<std::string>> TextStore::Get(Span span) const {
  std::string record(static_cast<size_t>(span.size), '\0');
  size_t done = 0;
  while (done < record.size()) {
    ssize_t n = ::pread(fd_, record.data() + done, record.size() - done,
                        static_cast<off_t>(span.offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ends before the span does.
    if (n <= 0) return StoreError("read", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  std::vector<std::string> texts;
  base::ByteReader in(record);
  while (!in.done()) {
    if (!in.Text(texts.emplace_back())) return StoreError("read", EIO);
  }
  return texts;
}

}  // namespace quolm::site
