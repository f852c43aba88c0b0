/*
 * Opens a ZIP archive from a file or from memory, vets its entries and unpacks them. Two readers
 * look at the same bytes: libzip, and RawNames, which parses the central directory itself through
 * Impl::Read. Impl::Entries compares the two index by index and applies the path, link, duplicate
 * and size rules. Check runs it for the verdict alone, while Extract runs it again for the list of
 * targets and passes each file to Copy. ThemeJSON does not go through Entries, so it carries its
 * own size and duplicate checks and can be called before Check.
 */
#include "templates/theme/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "base/path.h"
#include "base/text.h"

namespace quolm::templates::theme {

using base::Error;
using base::Quote;

namespace {

// Little-endian fields of the ZIP records.
uint64_t Le(std::string_view bytes, size_t offset, int width) {
  // Starts at the highest byte: with width 2, the bytes 34 12 give 0x12 and then 0x1234. The range
  // is not checked here, so callers first make sure that offset + width lies within `bytes`.
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
  }
  return v;
}

Error Inconsistent() { return Error::New("package central directory is inconsistent"); }

// Reads `n` bytes at `offset` of the archive.
using ReadAt = std::function<base::Result<std::string>(uint64_t offset, size_t n)>;

// The raw entry names of the central directory of an archive of `size` bytes. The end record
// is the last "PK\5\6" that fits; ZIP64 archives give the real offsets in their own end record,
// found through the locator right before it.
base::Result<std::vector<std::string>> RawNames(uint64_t size, const ReadAt& read) {
  constexpr uint64_t kEndSize = 22;
  if (size < kEndSize) return Inconsistent();
  // The end record, its comment (at most 65535 bytes) and room for the ZIP64 locator.
  const uint64_t tail_start = size > 65557 + 20 ? size - 65557 - 20 : 0;
  auto tail_bytes = read(tail_start, static_cast<size_t>(size - tail_start));
  if (!tail_bytes.ok()) return tail_bytes.error();
  std::string_view tail = *tail_bytes;
  // One past the last place where a whole end record fits, because the loop decrements before it
  // compares. A tail of 100 bytes gives 79, and the first position tried is 78, which leaves
  // exactly 22 bytes.
  size_t end = tail.size() - kEndSize + 1;
  // 65557 is the 22-byte record plus the longest comment. The 20 further bytes in the tail are
  // there only for the locator and are not searched.
  const size_t floor = tail.size() > 65557 ? tail.size() - 65557 : 0;
  size_t found = std::string_view::npos;
  while (end-- > floor) {
    if (tail.compare(end, 4, "PK\5\6") == 0) {
      found = end;
      break;
    }
  }
  if (found == std::string_view::npos) return Inconsistent();
  uint64_t count = Le(tail, found + 10, 2);
  uint64_t dir_size = Le(tail, found + 12, 4);
  uint64_t offset = Le(tail, found + 16, 4);
  // One saturated field is enough to send all three to the ZIP64 record, whose wider values then
  // replace them.
  if (count == 0xFFFF || dir_size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
    // Without the first test, found - 20 would wrap around for a record near the start of the
    // tail.
    if (found < 20 || tail.compare(found - 20, 4, "PK\6\7") != 0) return Inconsistent();
    uint64_t record = Le(tail, found - 20 + 8, 8);
    if (record > size || size - record < 56) return Inconsistent();
    auto zip64 = read(record, 56);
    if (!zip64.ok()) return zip64.error();
    if (zip64->compare(0, 4, "PK\6\6") != 0) return Inconsistent();
    count = Le(*zip64, 32, 8);
    dir_size = Le(*zip64, 40, 8);
    offset = Le(*zip64, 48, 8);
  }
  // Written as a subtraction because offset + dir_size could overflow with 64-bit values taken
  // from the archive. It also keeps the following read inside the archive.
  if (offset > size || dir_size > size - offset) return Inconsistent();
  auto dir_bytes = read(offset, static_cast<size_t>(dir_size));
  if (!dir_bytes.ok()) return dir_bytes.error();
  std::string_view dir = *dir_bytes;
  std::vector<std::string> names;
  size_t at = 0;
  // A huge claimed count does no harm to memory: each round needs 46 more bytes of directory, so
  // the loop ends with an error once they run out.
  while (names.size() < count) {
    if (dir.size() - at < 46 || dir.compare(at, 4, "PK\1\2") != 0) return Inconsistent();
    size_t name_len = Le(dir, at + 28, 2);
    // Name, extra field and comment follow the fixed 46 bytes. Lengths of 10, 4 and 0 give a rest
    // of 14, so the next header is expected 60 bytes further on.
    size_t rest = name_len + Le(dir, at + 30, 2) + Le(dir, at + 32, 2);
    if (dir.size() - at - 46 < rest) return Inconsistent();
    names.emplace_back(dir.substr(at + 46, name_len));
    at += 46 + rest;
  }
  return names;
}

// One archive entry after the checks: the cleaned path below the destination, and whether to
// create a directory there. A target of "." occurs only with `dir` set.
struct EntryInfo {
  std::string target;
  bool dir = false;
};

}  // namespace

uint64_t PackageLimits::MaxFileBytes() const {
  constexpr uint64_t kHeaderRoom = uint64_t{64} << 20;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Tests before multiplying, so that the result saturates instead of wrapping. The default of 1
  // GiB gives 2 GiB + 64 MiB, that is 2112 MiB.
  if (max_bytes > (max - kHeaderRoom) / 2) return max;
  return 2 * max_bytes + kHeaderRoom;
}

base::Result<std::string> EntryTarget(const std::string& raw) {
  auto invalid = [&] {
    std::string shown = raw.find('\0') == std::string::npos ? raw : Quote(raw);
    return Error::New("invalid file path in archive: " + shown);
  };
  if (raw.empty() || raw.find('\0') != std::string::npos || raw.find('\\') != std::string::npos ||
      raw.front() == '/') {
    return invalid();
  }
  // A drive-qualified name ("C:x", "C:/x") is absolute or drive-relative on Windows.
  if (raw.size() >= 2 && std::isalpha(static_cast<unsigned char>(raw[0])) && raw[1] == ':') {
    return invalid();
  }
  // The dots are looked for in the cleaned form because they may sit inside the name: "a/../../x"
  // shows its leading ".." only once cleaned.
  std::string clean = base::CleanPath(raw);
  // Also refuses a first segment that merely begins with two dots, as "..x".
  if (clean.rfind("..", 0) == 0) return invalid();
  return clean;
}

// State behind Package. An archive comes either from `fd` (Open) or from `bytes` (FromBytes), and
// fd < 0 tells Read which. The destructor copes with a half-built object, so the early returns in
// Open release what was acquired so far.
struct Package::Impl {
  ~Impl() {
    // Runs before the members are destroyed, so `bytes`, which the archive of FromBytes reads
    // from, still exists here.
    if (za != nullptr) zip_discard(za);
    if (fd >= 0) ::close(fd);
  }

  base::Result<std::string> Read(uint64_t offset, size_t n) const;

  // Entries as the ZIP library reads them, checked; filled by Check.
  base::Result<std::vector<EntryInfo>> Entries();
  Error Copy(zip_int64_t index, const std::string& name, const std::string& path, uint64_t& written,
             const std::atomic<int>* interrupted);

  std::string bytes;  // the whole archive of FromBytes
  int fd = -1;        // the archive file of Open, read where needed
  // Archive length as found when opening; RawNames checks its offsets against it.
  uint64_t size = 0;
  zip_t* za = nullptr;
  PackageLimits limits;
};

Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Package::~Package() = default;

base::Result<std::string> Package::Impl::Read(uint64_t offset, size_t n) const {
  // substr shortens a range that runs past the end and throws when the offset itself does, so
  // RawNames checks ranges before reading.
  if (fd < 0) return bytes.substr(static_cast<size_t>(offset), n);
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // The library's handle is a duplicate of this descriptor and shares its file position. pread
    // leaves that position alone, so these reads do not disturb the library's.
    ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::PathError("read", "package", errno);
    // The file has become shorter than the size taken when it was opened.
    if (got == 0) return Inconsistent();
    done += static_cast<size_t>(got);
  }
  return out;
}

namespace {

// Opens the archive through `src`, which the archive then owns.
Error OpenArchive(Package::Impl& impl, zip_source_t* src, zip_error_t& ze) {
  if (src != nullptr) {
    impl.za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
    // Only a successful open takes over the source; freeing it after success would release it
    // twice.
    if (impl.za == nullptr) zip_source_free(src);
  }
  if (impl.za != nullptr) return Error();
  return Error::New(zip_error_strerror(&ze));
}

}  // namespace

base::Result<std::unique_ptr<Package>> Package::Open(const std::string& path,
                                                     const PackageLimits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  // Without blocking: opening a FIFO must not wait for a writer.
  impl->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (impl->fd < 0) return base::PathError("open", path, errno);
  struct stat st {};
  // Asks the open descriptor, not the path, so the file examined is the one read later.
  if (::fstat(impl->fd, &st) != 0) return base::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::New("not a regular file");
  impl->size = static_cast<uint64_t>(st.st_size);
  if (impl->size > limits.MaxFileBytes()) {
    return Error::New("larger than " + std::to_string(limits.MaxFileBytes()) +
                      " bytes (theme_install.max_bytes allows packages up to twice its size "
                      "and 64 MiB)");
  }
  // The library reads through its own handle, bounded to the size examined here.
  int lib_fd = ::fcntl(impl->fd, F_DUPFD_CLOEXEC, 0);
  FILE* file = lib_fd < 0 ? nullptr : ::fdopen(lib_fd, "rb");
  if (file == nullptr) {
    // Saved first because close may overwrite errno.
    int err = errno;
    if (lib_fd >= 0) ::close(lib_fd);
    return base::PathError("open", path, err);
  }
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_filep_create(file, 0, static_cast<zip_int64_t>(impl->size), &ze);
  // A source that was created closes `file` itself; without one the handle is still ours. Closing
  // it leaves impl->fd open.
  if (src == nullptr) ::fclose(file);
  Error err = OpenArchive(*impl, src, ze);
  // Comes after OpenArchive, which takes its error text from `ze`.
  zip_error_fini(&ze);
  if (err) return err;
  return std::unique_ptr<Package>(new Package(std::move(impl)));
}

base::Result<std::unique_ptr<Package>> Package::FromBytes(std::string bytes,
                                                          const PackageLimits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  impl->size = impl->bytes.size();
  impl->limits = limits;
  zip_error_t ze;
  zip_error_init(&ze);
  // The source borrows this storage without copying or freeing it, so `bytes` must already be in
  // its final place in Impl and stay unchanged while the archive is open.
  zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &ze);
  Error err = OpenArchive(*impl, src, ze);
  zip_error_fini(&ze);
  if (err) return err;
  return std::unique_ptr<Package>(new Package(std::move(impl)));
}

base::Result<std::optional<std::string>> Package::ThemeJSON() {
  zip_t* za = impl_->za;
  std::optional<zip_int64_t> found;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // The loop goes on after a match so that a second one is noticed.
    if (name == nullptr || std::strcmp(name, "theme.json") != 0) continue;
    if (found) return Error::New("package contains more than one theme.json file");
    found = i;
  }
  if (!found) return std::optional<std::string>();
  zip_stat_t st;
  if (zip_stat_index(za, static_cast<zip_uint64_t>(*found), 0, &st) != 0) {
    return Error::New(zip_strerror(za));
  }
  // Must precede the allocation below, which uses the size the archive claims.
  if (st.size > impl_->limits.max_bytes) {
    return Error::New("theme.json is larger than " + std::to_string(impl_->limits.max_bytes) +
                      " bytes");
  }
  zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(*found), 0);
  if (f == nullptr) return Error::New(zip_strerror(za));
  std::string content(st.size, '\0');
  zip_int64_t n = zip_fread(f, content.data(), content.size());
  // One more read reaches the end of the entry, where the checksum is compared.
  char extra;
  zip_int64_t tail = n < 0 ? -1 : zip_fread(f, &extra, 1);
  Error err;
  if (n < 0 || tail < 0) {
    // The text comes from `f`, so the entry is closed only afterwards.
    err = Error::New(zip_file_strerror(f));
  } else if (static_cast<uint64_t>(n) != st.size || tail != 0) {
    // If the header says 10 bytes, data that stops at 8 gives n = 8, and data that goes on gives n
    // = 10 but tail = 1.
    err = Error::New("entry size does not match its header");
  }
  zip_fclose(f);
  if (err) return err;
  return std::optional<std::string>(std::move(content));
}

base::Result<std::vector<EntryInfo>> Package::Impl::Entries() {
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
    return Error::New("package has more than " + std::to_string(limits.max_entries) + " entries");
  }
  auto raw = RawNames(size, [this](uint64_t offset, size_t n) { return Read(offset, n); });
  if (!raw.ok()) return raw.error();
  // With equal counts, index i can be used for both the raw names and the library's entries.
  if (raw->size() != static_cast<size_t>(count)) return Inconsistent();

  std::vector<EntryInfo> entries;
  std::set<std::string, std::less<>> files, dirs;
  uint64_t claimed = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string& name = (*raw)[static_cast<size_t>(i)];
    // The library's name must be the same entry's (it shows a NUL byte as a space).
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    const char* library_name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (library_name == nullptr || shown != library_name) return Inconsistent();
    auto target = EntryTarget(name);
    if (!target.ok()) return target.error();
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    // Unix archives keep the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal
    // 120777, a link. Entries from other systems get 0, so only a trailing slash marks their
    // directories.
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    if (S_ISLNK(mode)) return Error::New("archive entry " + Quote(name) + " is a symbolic link");
    // Looks at the raw name because the slash is gone from the cleaned target. EntryTarget has
    // refused empty names, so back() is valid.
    EntryInfo e{*target, name.back() == '/' || S_ISDIR(mode)};
    if (!e.dir && e.target == ".") return Error::New("invalid file path in archive: " + name);
    // A directory may be repeated, as "a/" twice, but a file may share its target with neither a
    // file nor a directory: "a" after "a/" is refused, and so is the reverse.
    if (files.count(e.target) > 0 || (!e.dir && dirs.count(e.target) > 0)) {
      return Error::New("package contains " + Quote(e.target) + " more than once");
    }
    (e.dir ? dirs : files).insert(e.target);
    zip_stat_t st;
    // An entry without a known size adds nothing here; Copy counts the bytes it really reads.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) != 0) {
      claimed += st.size;
    }
    if (claimed > limits.max_bytes) {
      return Error::New("package expands to more than " + std::to_string(limits.max_bytes) +
                        " bytes");
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Error Package::Check() {
  auto entries = impl_->Entries();
  return entries.ok() ? Error() : entries.error();
}

Error Interrupted() { return Error::New("installation interrupted"); }

Error Package::Impl::Copy(zip_int64_t index, const std::string& name, const std::string& path,
                          uint64_t& written, const std::atomic<int>* interrupted) {
  // O_EXCL makes a file or link already at this path an error instead of writing through it. The
  // mode is reduced by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return base::PathError("open", path, errno);
  zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  // Kept in `err` rather than returned, so that the descriptor is closed below.
  Error err = f == nullptr
                  ? Error::New("open archive entry " + Quote(name) + ": " + zip_strerror(za))
                  : Error();
  std::string buf(1 << 16, '\0');
  while (!err) {
    // Asked before each chunk of at most 64 KiB, so a signal also stops a large file midway.
    if (interrupted != nullptr && interrupted->load() != 0) {
      err = Interrupted();
      break;
    }
    zip_int64_t n = zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      err = Error::New("read archive entry " + Quote(name) + ": " + zip_file_strerror(f));
      break;
    }
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    // `written` runs on across the files of one extraction, so the limit covers the whole package.
    // The chunk that exceeds it is not written: with a limit of 100000, chunks of 65536 and 34465
    // bytes stop at the second.
    if (written > limits.max_bytes) {
      err =
          Error::New("package expands to more than " + std::to_string(limits.max_bytes) + " bytes");
      break;
    }
    for (zip_int64_t off = 0; off < n && !err;) {
      ssize_t w = ::write(fd, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) err = base::PathError("write", path, errno);
      // write may take only part of the chunk, and the loop resumes from there. After a failure
      // this adds -1, but `err` has already ended the loop.
      off += w;
    }
  }
  if (f != nullptr) zip_fclose(f);
  // close can report a write that failed late. An earlier error is kept, since it names the first
  // cause. The partial file stays for the caller to remove.
  if (::close(fd) != 0 && !err) err = base::PathError("close", path, errno);
  return err;
}

Error Package::Extract(const std::string& dir, const std::atomic<int>* interrupted) {
  auto entries = impl_->Entries();
  if (!entries.ok()) return entries.error();
  uint64_t written = 0;
  // Entries adds exactly one element per archive entry, in order, so i is also the library's
  // index.
  for (size_t i = 0; i < entries->size(); ++i) {
    if (interrupted != nullptr && interrupted->load() != 0) return Interrupted();
    const EntryInfo& e = (*entries)[i];
    std::string path = base::JoinPath(dir, e.target);
    if (e.dir) {
      if (Error err = base::MkdirAll(path)) return err;
      continue;
    }
    // An archive need not list the parent directories of its files, or may list them later.
    if (Error err = base::MkdirAll(base::DirPath(path))) return err;
    const char* name = zip_get_name(impl_->za, i, ZIP_FL_ENC_RAW);
    if (Error err = impl_->Copy(static_cast<zip_int64_t>(i), name ? name : "", path, written,
                                interrupted)) {
      return err;
    }
  }
  return Error();
}

}  // namespace quolm::templates::theme
