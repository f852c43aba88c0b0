// The `dev mimetype` command: prints the type sniffed from the first bytes of one file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/path.h"
#include "base/sniff.h"
#include "cli/command.h"
#include "cmd/handlers.h"

namespace quolm::cmd::handlers {

namespace {

// Up to kSniffLength bytes from the start of the file. A file with no content has nothing to
// decide from and fails with "EOF". Only regular files are read: opening a FIFO would wait for
// a writer, and reading a terminal or a socket could wait for ever.
base::Result<std::string> ReadHeader(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::PathError("open", path, errno);
  std::string header(base::kSniffLength, '\0');
  size_t got = 0;
  base::Error err;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = base::PathError("stat", path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    err = base::PathError("read", path, EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    err = base::Error::New("read " + path + ": not a regular file");
  }
  while (!err && got < header.size()) {
    ssize_t n = ::read(fd, header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::PathError("read", path, errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (err) return err;
  if (got == 0) return base::Error::New("EOF");
  header.resize(got);
  return header;
}

}  // namespace

Error DevMimetype(Command& c) {
  const std::string& path = c.args()[0];
  auto header = ReadHeader(path);
  if (!header.ok()) return header.error();
  c.out() << "file \"" << path << "\" has \"" << base::SniffContentType(*header) << "\" mimetype\n";
  return Error();
}

}  // namespace quolm::cmd::handlers
