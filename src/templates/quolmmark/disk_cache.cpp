/*
 * Keeps Markdown conversions in files named by a digest, so that a later run can reuse them. Find
 * and Store hash the salt and the key, reach the entries' directory through RootFd and work in one
 * of its 256 subdirectories. Find returns a conversion only when the header, the payload's digest
 * and the decoding all hold; any failure there is a plain miss. Both add to used_bytes_, which can
 * raise the bound, and Store also adds to stored_bytes_, which Prune consumes, so Prune belongs
 * after a run's lookups and stores.
 */
#include "templates/quolmmark/disk_cache.h"

#include <cmark-gfm.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/path.h"
#include "base/tempfile.h"
#include "base/text.h"
#include "templates/markdown/highlight.h"

namespace quolm::templates::quolmmark {

namespace {

using Digest = std::array<unsigned char, 32>;

constexpr std::string_view kMagic = "QMCC";
// Raise this when the header or the payload encoding changes, so that entries in the old form fail
// verification and become misses.
constexpr uint32_t kEntryVersion = 1;
// Magic is at offset 0, version at 4, payload length at 8, key digest at 16, payload digest at 48
// and the payload at 80. VerifiedPayload reads by these offsets, so they must match the order in
// which Header appends.
constexpr size_t kHeaderBytes = 4 + 4 + 8 + 32 + 32;
// Far above any conversion, far below what a sparse or hostile file could make us allocate.
constexpr int64_t kMaxEntryBytes = int64_t{1} << 30;
constexpr std::string_view kEntriesDir = "conversions";
constexpr std::string_view kUsageFile = "usage";
constexpr int64_t kDayNs = int64_t{86400} * 1000000000;
// A temporary file this old belongs to no run still writing it.
constexpr int64_t kStaleTempNs = int64_t{3600} * 1000000000;
constexpr char kHex[] = "0123456789abcdef";

// Two lowercase digits per byte, high half first: 0xaf gives 10 and 15, hence "af".
std::string Hex(const unsigned char* bytes, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// Nullopt when the digest could not be made: the entry is then neither read nor written, since
// a digest of zeros would make every key alike.
std::optional<Digest> Sha256(std::initializer_list<std::string_view> parts) {
  Digest digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int length = 0;
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  // The parts are hashed as if joined, with no mark between them, so callers must make the
  // boundaries unambiguous themselves. Once a step fails, ok stops the later calls, which also
  // keeps a null context from being used.
  for (std::string_view part : parts) {
    ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1 && length == digest.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return digest;
}

void AppendField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Writes the word count, the number of mention kinds, each kind with its name count and names,
// then the HTML. DecodePayload must read the same order. The sizes summed first only feed reserve,
// so they need not be exact.
std::string EncodePayload(const Conversion& c) {
  std::string out;
  size_t names = 0;
  for (const auto& [kind, list] : c.mentions) {
    for (const std::string& name : list) names += name.size() + 8;
    names += kind.size() + 12;
  }
  out.reserve(c.html.size() + names + 32);
  base::AppendU64(out, static_cast<uint64_t>(c.word_count));
  base::AppendU32(out, static_cast<uint32_t>(c.mentions.size()));
  for (const auto& [kind, list] : c.mentions) {
    base::AppendText(out, kind);
    base::AppendU32(out, static_cast<uint32_t>(list.size()));
    for (const std::string& name : list) base::AppendText(out, name);
  }
  base::AppendText(out, c.html);
  return out;
}

std::shared_ptr<const Conversion> DecodePayload(std::string_view payload) {
  base::ByteReader in(payload);
  auto c = std::make_shared<Conversion>();
  uint64_t words = 0;
  uint32_t kinds = 0;
  if (!in.U64(words) || !in.U32(kinds)) return nullptr;
  c->word_count = static_cast<int64_t>(words);
  for (uint32_t k = 0; k < kinds; ++k) {
    std::string kind;
    uint32_t count = 0;
    if (!in.Text(kind) || !in.U32(count)) return nullptr;
    // Taking the reference creates the kind even when its count is zero, so a kind with an empty
    // list survives the round trip.
    std::vector<std::string>& list = c->mentions[kind];
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      if (!in.Text(name)) return nullptr;
      list.push_back(std::move(name));
    }
  }
  // Bytes left over after the HTML also make the entry a miss.
  if (!in.Text(c->html) || !in.done()) return nullptr;
  return c;
}

std::optional<std::string> Header(const Digest& key, std::string_view payload) {
  std::optional<Digest> sum = Sha256({payload});
  if (!sum) return std::nullopt;
  std::string out(kMagic);
  base::AppendU32(out, kEntryVersion);
  base::AppendU64(out, payload.size());
  out.append(reinterpret_cast<const char*>(key.data()), key.size());
  out.append(reinterpret_cast<const char*>(sum->data()), sum->size());
  return out;
}

// The payload of a whole, verified entry of `key`; nullopt for anything else.
std::optional<std::string_view> VerifiedPayload(std::string_view entry, const Digest& key) {
  // The size check comes first because the fixed offsets below are read without further checks.
  if (entry.size() < kHeaderBytes || entry.substr(0, 4) != kMagic) return std::nullopt;
  base::ByteReader header(entry.substr(4, 12));
  uint32_t version = 0;
  uint64_t length = 0;
  if (!header.U32(version) || !header.U64(length)) return std::nullopt;
  // The length must account for the whole rest of the file, so a truncated or extended entry is
  // rejected before its payload is hashed.
  if (version != kEntryVersion || length != entry.size() - kHeaderBytes) return std::nullopt;
  // The file name is already the key's digest; comparing the stored copy catches an entry that was
  // moved or copied to another name.
  std::string_view stored_key = entry.substr(16, 32);
  if (std::memcmp(stored_key.data(), key.data(), key.size()) != 0) return std::nullopt;
  std::string_view payload = entry.substr(kHeaderBytes);
  std::optional<Digest> sum = Sha256({payload});
  if (!sum || std::memcmp(entry.data() + 48, sum->data(), sum->size()) != 0) return std::nullopt;
  return payload;
}

// Counts from the Unix epoch like NowNs, so the two can be subtracted to get a file's age.
int64_t Nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A directory below `parent` opened without following a link there; made first (0755 reduced
// by the umask) with `create`.
int OpenDir(int parent, const char* name, bool create) {
  // EEXIST is accepted because another run may have made the directory first; the open below still
  // refuses anything that is not a real directory.
  if (create && ::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The whole regular file `name` below `dir`, never through a link and never blocking on a
// special file; nullopt when it is not there or larger than `max_bytes`.
std::optional<std::string> ReadEntryFile(int dir, const char* name, int64_t max_bytes,
                                         struct stat* st) {
  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  if (::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_size <= max_bytes) {
    std::string data(static_cast<size_t>(st->st_size), '\0');
    size_t done = 0;
    // A read may return less than asked, so it repeats until the size seen by fstat is reached. A
    // file that shrank meanwhile ends early and gives nullopt.
    while (done < data.size()) {
      ssize_t n = ::read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == data.size()) out = std::move(data);
  }
  ::close(fd);
  return out;
}

bool WriteAll(int fd, std::string_view data) {
  // write may take only part of the data; the part taken is cut off and the rest is tried again.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes `parts` as the file `name` in `dir` through a temporary file renamed over it; the
// error names `path`, the file's path for messages.
base::Error WriteWhole(int dir, const std::string& name,
                       std::initializer_list<std::string_view> parts, const std::string& path) {
  std::string tmp = base::NewTempPath("");
  int fd = -1;
  int slot = -1;
  {
    base::TempCreation creation;
    // O_EXCL makes the open fail on an existing name, so another writer's temporary file is never
    // overwritten.
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) slot = base::RememberTemp(base::JoinPath(base::DirPath(path), tmp));
  }
  if (fd < 0) return base::PathError("open", path, errno);
  bool written = true;
  for (std::string_view part : parts) written = written && WriteAll(fd, part);
  int err = written ? 0 : errno;
  // close can be the first call to report a failed write, so it is checked before the rename; an
  // earlier error is kept in preference to its own.
  if (::close(fd) != 0 && err == 0) err = errno;
  // The rename swaps the finished file in as one step, so a reader opens either the old entry or
  // the new one.
  if (written && err == 0 && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (!written || err != 0) ::unlinkat(dir, tmp.c_str(), 0);
  if (slot >= 0) base::ForgetTemp(slot);
  // A write that returns zero need not set errno, and without this the failure would be returned
  // as success.
  if (!written && err == 0) err = EIO;
  if (err != 0) return base::PathError("write", path, err);
  return {};
}

// Prune removes only files with such names, or old temporary ones, and leaves anything else alone.
// Uppercase digits do not match, since Hex never writes them.
bool IsEntryName(std::string_view name) {
  return name.size() == 64 && name.find_first_not_of(kHex) == std::string_view::npos;
}

// The digest's first byte picks the subdirectory, "00" to "ff", which are the same 256 names that
// Prune walks.
std::string SubdirName(const Digest& digest) { return Hex(digest.data(), 1); }

}  // namespace

// No file is touched here. root_ is built from dir_, so dir_ must stay declared before it. A
// change in any salt field gives every key a new digest, so older entries are no longer found and
// remain until Prune removes them.
DiskConversionCache::DiskConversionCache(std::string dir, DiskCacheOptions options)
    : dir_(std::move(dir)),
      root_(base::JoinPath(dir_, kCacheDirName, kEntriesDir)),
      options_(std::move(options)) {
  // Everything besides the key that decides what a conversion writes: the program, the
  // Markdown library and the highlighter's scripts.
  AppendField(salt_, options_.program);
  AppendField(salt_, cmark_version_string());
  AppendField(salt_, markdown::HighlighterIdentity());
}

DiskConversionCache::~DiskConversionCache() {
  // Descriptor 0 is valid and -1 means the directory was never opened, hence the comparison with
  // zero.
  if (int fd = root_fd_.load(); fd >= 0) ::close(fd);
}

int DiskConversionCache::RootFd(bool create) {
  // The acquire load pairs with the release store at the end, which lets later calls skip the
  // mutex.
  if (int fd = root_fd_.load(std::memory_order_acquire); fd >= 0) return fd;
  // A store that was not there for the first lookup stays a miss for lookups until this run
  // stores something: one failed open per run instead of one per document.
  if (!create && absent_.load(std::memory_order_relaxed)) return -1;
  std::lock_guard lock(mu_);
  // Another thread may have opened the directory while this one waited for the lock; opening it
  // again would leak a descriptor.
  if (int fd = root_fd_.load(std::memory_order_acquire); fd >= 0) return fd;
  if (create) {
    if (base::Error err = base::MkdirAll(dir_, 0755)) {
      // Set directly because mu_ is already held here, and NoteWriteError would lock it a second
      // time.
      if (!write_error_) write_error_ = err;
      return -1;
    }
  }
  // The directory itself is the website's setting, so a link there is the user's choice;
  // below it, nothing is followed.
  int base = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int cache = base < 0 ? -1 : OpenDir(base, std::string(kCacheDirName).c_str(), create);
  int entries = cache < 0 ? -1 : OpenDir(cache, std::string(kEntriesDir).c_str(), create);
  // Saved before the closes below, which may overwrite errno.
  int err = errno;
  if (cache >= 0) ::close(cache);
  if (base >= 0) ::close(base);
  if (entries < 0) {
    // Never reset, even when a store later makes the directory: KeepCodeBlock relies on it for the
    // whole run, and lookups then succeed because root_fd_ is tested first.
    if (!create) absent_.store(true, std::memory_order_relaxed);
    if (create && !write_error_) write_error_ = base::PathError("open", root_, err);
    return -1;
  }
  root_fd_.store(entries, std::memory_order_release);
  return entries;
}

std::shared_ptr<const Conversion> DiskConversionCache::Find(const std::string& key) {
  int root = RootFd(false);
  if (root < 0) return nullptr;
  std::optional<Digest> key_digest = Sha256({salt_, key});
  if (!key_digest) return nullptr;
  const Digest& digest = *key_digest;
  int dir = OpenDir(root, SubdirName(digest).c_str(), false);
  if (dir < 0) return nullptr;
  struct stat st {};
  std::string name = Hex(digest.data(), digest.size());
  std::optional<std::string> entry = ReadEntryFile(dir, name.c_str(), kMaxEntryBytes, &st);
  std::shared_ptr<const Conversion> found;
  if (entry) {
    if (std::optional<std::string_view> payload = VerifiedPayload(*entry, digest)) {
      found = DecodePayload(*payload);
    }
  }
  if (found) {
    // Counts the whole file with its header, the same measure that Store uses.
    used_bytes_.fetch_add(st.st_size, std::memory_order_relaxed);
    // Pruning goes by modification time; a day's precision spares a write per hit.
    if (NowNs() - Nanoseconds(st.st_mtim) > kDayNs) ::utimensat(dir, name.c_str(), nullptr, 0);
  }
  ::close(dir);
  return found;
}

void DiskConversionCache::Store(const std::string& key, std::shared_ptr<const Conversion> entry) {
  if (!entry) return;
  int root = RootFd(true);
  if (root < 0) return;
  std::optional<Digest> key_digest = Sha256({salt_, key});
  if (!key_digest) return;
  const Digest& digest = *key_digest;
  std::string payload = EncodePayload(*entry);
  std::optional<std::string> header = Header(digest, payload);
  if (!header) return;
  std::string subdir = SubdirName(digest);
  std::string name = Hex(digest.data(), digest.size());
  std::string path = base::JoinPath(root_, subdir, name);
  // The directory exists for all but the first entries of a store: try it before making it.
  int dir = OpenDir(root, subdir.c_str(), false);
  // Only a missing directory is worth making; a link or a plain file in its place stays an error.
  if (dir < 0 && errno == ENOENT) dir = OpenDir(root, subdir.c_str(), true);
  if (dir < 0) {
    NoteWriteError(base::PathError("open", base::JoinPath(root_, subdir), errno));
    return;
  }
  base::Error err = WriteWhole(dir, name, {*header, payload}, path);
  ::close(dir);
  if (err) {
    NoteWriteError(std::move(err));
    return;
  }
  // Reached only after the rename succeeded, so a failed write adds nothing to either counter.
  int64_t bytes = static_cast<int64_t>(header->size() + payload.size());
  used_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  stored_bytes_.fetch_add(bytes, std::memory_order_relaxed);
}

bool DiskConversionCache::KeepCodeBlock() {
  if (!absent_.load(std::memory_order_relaxed)) return true;
  // fetch_add returns the count before the call, so the values 0 to 999 pass and the next call is
  // the first refused, even with several threads calling.
  return cold_code_blocks_.fetch_add(1, std::memory_order_relaxed) < kColdCodeBlocks;
}

int64_t DiskConversionCache::Bound() const {
  // With a maximum of 1024 MiB, 200 MiB used keeps the bound at 1024, while 500 MiB used raises it
  // to 1500.
  return std::max(options_.max_bytes, 3 * used_bytes_.load(std::memory_order_relaxed));
}

base::Error DiskConversionCache::Prune() {
  int root = RootFd(false);
  if (root < 0) return {};
  // Taking the count and clearing it in one step keeps a second Prune from adding the same bytes
  // to the usage file again.
  const int64_t stored = stored_bytes_.exchange(0);
  const int64_t bound = Bound();
  const int64_t now = NowNs();
  const std::string usage_path = base::JoinPath(root_, kUsageFile);
  struct stat st {};
  // A 64-bit count needs at most 19 digits and a newline, so a file over 64 bytes is not one
  // written here. data() is usable as a C string because the view covers a literal.
  std::optional<std::string> usage = ReadEntryFile(root, kUsageFile.data(), 64, &st);
  if (usage && now - Nanoseconds(st.st_mtim) < kDayNs && usage->ends_with('\n')) {
    std::optional<int64_t> known =
        base::ParseInt(std::string_view(*usage).substr(0, usage->size() - 1));
    // With a bound of 1000 and 200 stored, a known size of 800 passes and 1000 is written, while
    // 801 leads to the full pass. Subtracting from the bound avoids the overflow that adding to a
    // huge known value could cause.
    if (known && *known >= 0 && *known <= bound - stored) {
      if (stored == 0) return {};
      return WriteWhole(root, std::string(kUsageFile), {std::to_string(*known + stored) + "\n"},
                        usage_path);
    }
  }

  struct Item {
    int64_t mtime = 0;
    int64_t size = 0;
    // An index into dirs, not a descriptor.
    int dir = -1;
    std::string name;
  };
  std::vector<Item> items;
  std::array<int, 256> dirs;
  // -1 marks a subdirectory that could not be opened, so the closing loop skips it.
  dirs.fill(-1);
  int64_t total = 0;
  for (int d = 0; d < 256; ++d) {
    unsigned char byte = static_cast<unsigned char>(d);
    dirs[d] =
        ::openat(root, Hex(&byte, 1).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirs[d] < 0) continue;
    // closedir closes the descriptor it was given, but dirs[d] is still needed to unlink entries
    // after the listing ends, so the listing gets a duplicate.
    int listing_fd = ::dup(dirs[d]);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) {
      // When fdopendir fails it has not taken over the descriptor, which must then be closed here.
      if (listing_fd >= 0) ::close(listing_fd);
      continue;
    }
    while (struct dirent* ent = ::readdir(listing)) {
      std::string_view name = ent->d_name;
      bool temp = base::IsTempName(name);
      if (!temp && !IsEntryName(name)) continue;
      struct stat file {};
      // A file that another run removed since the listing is passed over.
      if (::fstatat(dirs[d], ent->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(file.st_mode)) continue;
      if (temp) {
        if (now - Nanoseconds(file.st_mtim) > kStaleTempNs) ::unlinkat(dirs[d], ent->d_name, 0);
        // Temporary files are not counted in the total, whether removed or kept.
        continue;
      }
      items.push_back({Nanoseconds(file.st_mtim), file.st_size, d, std::string(name)});
      total += file.st_size;
    }
    ::closedir(listing);
  }
  if (total > bound) {
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.mtime < b.mtime; });
    // Going down to three quarters leaves room for later runs to store before another removal is
    // due: for a bound of 1000, removal starts above 1000 and stops at 750 or less.
    const int64_t target = bound / 4 * 3;
    for (const Item& item : items) {
      if (total <= target) break;
      // An entry already gone counts as removed. One that cannot be removed keeps its size in the
      // total, so the recorded figure still includes it.
      if (::unlinkat(dirs[item.dir], item.name.c_str(), 0) == 0 || errno == ENOENT) {
        total -= item.size;
      }
    }
  }
  for (int fd : dirs) {
    if (fd >= 0) ::close(fd);
  }
  // Written even when nothing was removed, since its fresh time and total let the next calls take
  // the short path.
  return WriteWhole(root, std::string(kUsageFile), {std::to_string(total) + "\n"}, usage_path);
}

base::Error DiskConversionCache::write_error() const {
  std::lock_guard lock(mu_);
  return write_error_;
}

void DiskConversionCache::NoteWriteError(base::Error error) {
  std::lock_guard lock(mu_);
  // Later failures are dropped, so the error kept is the one that came first.
  if (!write_error_) write_error_ = std::move(error);
}

}  // namespace quolm::templates::quolmmark
