#include "markdown/disk_cache.h"

#include <cmark-gfm.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include "base/bytes.h"
#include "base/path.h"
#include "base/tempfile.h"
#include "base/text.h"
#include "markdown/highlight.h"

namespace quolm::markdown {

namespace {

using Digest = std::array<unsigned char, 32>;

constexpr std::string_view kMagic = "QMCC";
constexpr uint32_t kEntryVersion = 1;
constexpr size_t kHeaderBytes = 4 + 4 + 8 + 32 + 32;
constexpr std::string_view kPackMagic = "QMCP";
constexpr uint32_t kPackVersion = 1;
constexpr size_t kSlotBytes = 32 + 8 + 8;
constexpr size_t kTrailerBytes = 4 + 4 + 8 + 8 + 32;
// Entries a pack may index: 768 MB of index, eight times what a million-page site stores (two
// entries a page), and a bound on what a damaged or hostile pack can make a run allocate.
constexpr uint64_t kMaxPackEntries = uint64_t{1} << 24;
constexpr std::string_view kPackSuffix = ".pack";
// Far above any conversion, far below what a sparse or hostile file could make us allocate.
constexpr int64_t kMaxEntryBytes = int64_t{1} << 30;
constexpr std::string_view kEntriesDir = "conversions";
// Written by the earlier one-file-per-entry layout; removed by a prune.
constexpr std::string_view kLegacyUsageFile = "usage";
constexpr int64_t kDayNs = int64_t{86400} * 1000000000;
// A temporary file this old belongs to no run still writing it.
constexpr int64_t kStaleTempNs = int64_t{3600} * 1000000000;
// Appended entries are written out in pieces of about this size.
constexpr size_t kWriteBuffer = size_t{1} << 20;
constexpr char kHex[] = "0123456789abcdef";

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
    std::vector<std::string>& list = c->mentions[kind];
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      if (!in.Text(name)) return nullptr;
      list.push_back(std::move(name));
    }
  }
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
  if (entry.size() < kHeaderBytes || entry.substr(0, 4) != kMagic) return std::nullopt;
  base::ByteReader header(entry.substr(4, 12));
  uint32_t version = 0;
  uint64_t length = 0;
  if (!header.U32(version) || !header.U64(length)) return std::nullopt;
  if (version != kEntryVersion || length != entry.size() - kHeaderBytes) return std::nullopt;
  std::string_view stored_key = entry.substr(16, 32);
  if (std::memcmp(stored_key.data(), key.data(), key.size()) != 0) return std::nullopt;
  std::string_view payload = entry.substr(kHeaderBytes);
  std::optional<Digest> sum = Sha256({payload});
  if (!sum || std::memcmp(entry.data() + 48, sum->data(), sum->size()) != 0) return std::nullopt;
  return payload;
}

int64_t Nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A directory below `parent` opened without following a link there; made first (0755 reduced
// by the umask) with `create`.
int OpenDir(int parent, const char* name, bool create) {
  if (create && ::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return -1;
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool PReadAll(int fd, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A pack is written from start to end, so it has no holes. A sparse file can claim gigabytes
// of index while taking no space at all; reading and checking that index would cost a run
// seconds and as much memory, for a pack that must be refused in the end. A file system that
// cannot tell holes reports none.
bool WhollyWritten(int fd, uint64_t size) {
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  return hole < 0 || static_cast<uint64_t>(hole) >= size;
}

bool PWriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool IsHex(std::string_view s) { return s.find_first_not_of(kHex) == std::string_view::npos; }

bool IsPackName(std::string_view name) {
  return name.size() == 16 + kPackSuffix.size() && name.ends_with(kPackSuffix) &&
         IsHex(name.substr(0, 16));
}

// The earlier layout: `<first two hex digits>/<64 hex digits>`.
bool IsLegacyDirName(std::string_view name) { return name.size() == 2 && IsHex(name); }
bool IsLegacyEntryName(std::string_view name) { return name.size() == 64 && IsHex(name); }

std::string NewPackName() {
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Unique enough among the runs of one machine: the clock and the process.
    uint64_t v = static_cast<uint64_t>(NowNs()) ^ (static_cast<uint64_t>(::getpid()) << 40);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v >>= 8;
    }
  }
  return Hex(bytes, sizeof bytes) + std::string(kPackSuffix);
}

uint64_t KeyPrefix(const std::array<unsigned char, 32>& key) {
  uint64_t v = 0;
  std::memcpy(&v, key.data(), sizeof v);
  return v;
}

bool KeyLess(const std::array<unsigned char, 32>& a, const std::array<unsigned char, 32>& b) {
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

}  // namespace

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
  std::lock_guard lock(mu_);
  (void)PublishLocked();
  DiscardWriterLocked();
  for (const auto& pack : packs_) ::close(pack->fd);
  if (root_fd_ >= 0) ::close(root_fd_);
}

int DiskConversionCache::RootFd(bool create) {
  if (root_fd_ >= 0) return root_fd_;
  // A store that was not there for the first lookup stays a miss for lookups until this run
  // stores something: one failed open per run instead of one per document.
  if (!create && looked_) return -1;
  if (create) {
    if (base::Error err = base::MkdirAll(dir_, 0755)) {
      NoteWriteErrorLocked(err);
      return -1;
    }
  }
  // The directory itself is the website's setting, so a link there is the user's choice;
  // below it, nothing is followed.
  int base = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int cache = base < 0 ? -1 : OpenDir(base, std::string(kCacheDirName).c_str(), create);
  int entries = cache < 0 ? -1 : OpenDir(cache, std::string(kEntriesDir).c_str(), create);
  int err = errno;
  if (cache >= 0) ::close(cache);
  if (base >= 0) ::close(base);
  if (entries < 0) {
    if (create) NoteWriteErrorLocked(base::PathError("open", root_, err));
    return -1;
  }
  root_fd_ = entries;
  return entries;
}

void DiskConversionCache::LoadPacksLocked() {
  if (looked_) return;
  int root = RootFd(false);
  looked_ = true;
  if (root < 0) return;
  // A fresh descriptor: a duplicate would share the offset of the last listing.
  int listing_fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    return;
  }
  while (struct dirent* ent = ::readdir(listing)) {
    if (!IsPackName(ent->d_name)) continue;
    int fd = ::openat(root, ent->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    auto pack = std::make_unique<Pack>();
    pack->fd = fd;
    pack->name = ent->d_name;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) >= kTrailerBytes;
    std::string trailer(kTrailerBytes, '\0');
    const auto size = static_cast<uint64_t>(ok ? st.st_size : 0);
    ok = ok && PReadAll(fd, trailer.data(), trailer.size(), size - kTrailerBytes);
    uint32_t version = 0;
    uint64_t index_at = 0;
    uint64_t count = 0;
    if (ok) {
      base::ByteReader in(std::string_view(trailer).substr(4, 20));
      // Every slot indexes an entry of its own, so the entries before the index hold at least
      // a header per slot; and the file must hold all its bytes (see WhollyWritten).
      ok = trailer.compare(0, 4, kPackMagic) == 0 && in.U32(version) && in.U64(index_at) &&
           in.U64(count) && version == kPackVersion && index_at <= size - kTrailerBytes &&
           count <= kMaxPackEntries && count == (size - kTrailerBytes - index_at) / kSlotBytes &&
           count * kSlotBytes == size - kTrailerBytes - index_at &&
           count <= index_at / kHeaderBytes && WhollyWritten(fd, size);
    }
    std::string index;
    if (ok) {
      index.resize(count * kSlotBytes);
      ok = PReadAll(fd, index.data(), index.size(), index_at);
      std::optional<Digest> sum = ok ? Sha256({index}) : std::nullopt;
      ok = sum && std::memcmp(trailer.data() + 24, sum->data(), sum->size()) == 0;
    }
    if (ok) {
      pack->index.resize(count);
      for (size_t i = 0; ok && i < pack->index.size(); ++i) {
        Slot& slot = pack->index[i];
        std::memcpy(slot.key.data(), index.data() + i * kSlotBytes, slot.key.size());
        base::ByteReader numbers(std::string_view(index).substr(i * kSlotBytes + 32, 16));
        ok = numbers.U64(slot.offset) && numbers.U64(slot.length) && slot.length >= kHeaderBytes &&
             slot.length <= kMaxEntryBytes && slot.offset <= index_at &&
             slot.length <= index_at - slot.offset;
      }
      ok = ok && std::is_sorted(pack->index.begin(), pack->index.end(),
                                [](const Slot& a, const Slot& b) { return KeyLess(a.key, b.key); });
    }
    if (!ok) {
      ::close(fd);
      continue;
    }
    pack->mtime_ns = Nanoseconds(st.st_mtim);
    packs_.push_back(std::move(pack));
  }
  ::closedir(listing);
  std::sort(packs_.begin(), packs_.end(),
            [](const auto& a, const auto& b) { return a->mtime_ns > b->mtime_ns; });
}

std::shared_ptr<const Conversion> DiskConversionCache::ReadEntry(int fd, const Slot& slot,
                                                                 const Digest& key) {
  std::string entry(static_cast<size_t>(slot.length), '\0');
  if (!PReadAll(fd, entry.data(), entry.size(), slot.offset)) return nullptr;
  std::optional<std::string_view> payload = VerifiedPayload(entry, key);
  return payload ? DecodePayload(*payload) : nullptr;
}

std::shared_ptr<const Conversion> DiskConversionCache::Find(const std::string& key) {
  {
    // A store that is not there, or empty, spares the digest.
    std::lock_guard lock(mu_);
    LoadPacksLocked();
    if (packs_.empty() && writer_.index.empty()) return nullptr;
  }
  std::optional<Digest> key_digest = Sha256({salt_, key});
  if (!key_digest) return nullptr;
  const Digest& digest = *key_digest;
  const auto less = [](const Slot& a, const Slot& b) { return KeyLess(a.key, b.key); };
  Slot probe;
  probe.key = digest;
  std::unique_lock lock(mu_);
  // What this run stored itself comes first; it is read back under the lock, since the
  // buffered bytes must be written out first.
  if (auto it = writer_.latest.find(KeyPrefix(digest)); it != writer_.latest.end()) {
    const Slot slot = writer_.index[it->second];
    if (slot.key == digest && FlushLocked()) {
      if (auto found = ReadEntry(writer_.fd, slot, digest)) return found;
    }
  }
  // Every pack that holds the key is tried, newest first, until an entry verifies. Descriptors
  // stay open while the cache lives, so the reads need no lock.
  std::vector<std::pair<Pack*, uint32_t>> candidates;
  for (const auto& pack : packs_) {
    auto [lo, hi] = std::equal_range(pack->index.begin(), pack->index.end(), probe, less);
    for (auto it = lo; it != hi; ++it) {
      candidates.emplace_back(pack.get(), static_cast<uint32_t>(it - pack->index.begin()));
    }
  }
  lock.unlock();
  for (const auto& [pack, position] : candidates) {
    const Slot& slot = pack->index[position];
    auto found = ReadEntry(pack->fd, slot, digest);
    if (!found) continue;
    lock.lock();
    used_bytes_ += static_cast<int64_t>(slot.length);
    pack->hits.push_back(position);
    // Pruning goes by modification time; a day's precision spares a write per hit.
    if (!pack->touched) {
      pack->touched = true;
      const int64_t now = NowNs();
      if (now - pack->mtime_ns > kDayNs && ::futimens(pack->fd, nullptr) == 0) {
        pack->mtime_ns = now;
      }
    }
    return found;
  }
  return nullptr;
}

bool DiskConversionCache::FlushLocked() {
  if (writer_.buffer.empty()) return true;
  if (!PWriteAll(writer_.fd, writer_.buffer, writer_.flushed)) {
    NoteWriteErrorLocked(base::PathError("write", base::JoinPath(root_, writer_.temp_name), errno));
    DiscardWriterLocked();
    return false;
  }
  writer_.flushed += writer_.buffer.size();
  writer_.buffer.clear();
  return true;
}

bool DiskConversionCache::AppendLocked(const Slot& key_only, std::string_view header,
                                       std::string_view payload) {
  if (writer_.fd < 0) {
    int root = RootFd(true);
    if (root < 0) return false;
    std::string tmp = base::NewTempPath("");
    {
      base::TempCreation creation;
      writer_.fd =
          ::openat(root, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (writer_.fd >= 0) writer_.temp_slot = base::RememberTemp(base::JoinPath(root_, tmp));
    }
    if (writer_.fd < 0) {
      NoteWriteErrorLocked(base::PathError("open", base::JoinPath(root_, tmp), errno));
      return false;
    }
    writer_.temp_name = std::move(tmp);
    writer_.buffer.reserve(kWriteBuffer + (64 << 10));
  }
  Slot slot = key_only;
  slot.offset = writer_.flushed + writer_.buffer.size();
  slot.length = header.size() + payload.size();
  writer_.buffer.append(header);
  writer_.buffer.append(payload);
  writer_.latest[KeyPrefix(slot.key)] = writer_.index.size();
  writer_.index.push_back(slot);
  if (writer_.buffer.size() >= kWriteBuffer) return FlushLocked();
  return true;
}

void DiskConversionCache::Store(const std::string& key, std::shared_ptr<const Conversion> entry) {
  if (!entry) return;
  std::optional<Digest> key_digest = Sha256({salt_, key});
  if (!key_digest) return;
  std::string payload = EncodePayload(*entry);
  std::optional<std::string> header = Header(*key_digest, payload);
  if (!header) return;
  Slot slot;
  slot.key = *key_digest;
  std::lock_guard lock(mu_);
  if (AppendLocked(slot, *header, payload)) {
    used_bytes_ += static_cast<int64_t>(header->size() + payload.size());
  }
}

void DiskConversionCache::DiscardWriterLocked() {
  if (writer_.fd >= 0) {
    ::close(writer_.fd);
    if (root_fd_ >= 0) ::unlinkat(root_fd_, writer_.temp_name.c_str(), 0);
  }
  if (writer_.temp_slot >= 0) base::ForgetTemp(writer_.temp_slot);
  writer_ = Writer();
}

base::Error DiskConversionCache::Publish() {
  std::lock_guard lock(mu_);
  return PublishLocked();
}

base::Error DiskConversionCache::PublishLocked() {
  if (writer_.fd < 0) return {};
  if (writer_.index.empty()) {
    DiscardWriterLocked();
    return {};
  }
  const std::string temp_path = base::JoinPath(root_, writer_.temp_name);
  // One slot per key: a key stored twice keeps its later entry.
  std::stable_sort(writer_.index.begin(), writer_.index.end(),
                   [](const Slot& a, const Slot& b) { return KeyLess(a.key, b.key); });
  std::vector<Slot> slots;
  slots.reserve(writer_.index.size());
  for (const Slot& slot : writer_.index) {
    if (!slots.empty() && slots.back().key == slot.key) {
      slots.back() = slot;
    } else {
      slots.push_back(slot);
    }
  }
  if (!FlushLocked()) return write_error_;
  std::string index;
  index.reserve(slots.size() * kSlotBytes);
  for (const Slot& slot : slots) {
    index.append(reinterpret_cast<const char*>(slot.key.data()), slot.key.size());
    base::AppendU64(index, slot.offset);
    base::AppendU64(index, slot.length);
  }
  std::optional<Digest> sum = Sha256({index});
  std::string trailer(kPackMagic);
  base::AppendU32(trailer, kPackVersion);
  base::AppendU64(trailer, writer_.flushed);
  base::AppendU64(trailer, slots.size());
  if (sum) trailer.append(reinterpret_cast<const char*>(sum->data()), sum->size());
  if (!sum || !PWriteAll(writer_.fd, index, writer_.flushed) ||
      !PWriteAll(writer_.fd, trailer, writer_.flushed + index.size()) ||
      ::fchmod(writer_.fd, 0644 & ~base::CurrentUmask()) != 0) {
    base::Error err = base::PathError("write", temp_path, sum ? errno : EIO);
    NoteWriteErrorLocked(err);
    DiscardWriterLocked();
    return err;
  }
  // A fresh name never replaces another run's pack; renameat2's RENAME_NOREPLACE would say so,
  // and a clash of 64 random bits is retried on the next name.
  std::string name;
  int err = EEXIST;
  for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
    name = NewPackName();
    err = ::renameat2(root_fd_, writer_.temp_name.c_str(), root_fd_, name.c_str(),
                      RENAME_NOREPLACE) == 0
              ? 0
              : errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without RENAME_NOREPLACE: a link fails rather than replace.
      err =
          ::linkat(root_fd_, writer_.temp_name.c_str(), root_fd_, name.c_str(), 0) == 0 ? 0 : errno;
      if (err == 0) ::unlinkat(root_fd_, writer_.temp_name.c_str(), 0);
    }
  }
  if (err != 0) {
    base::Error error = base::PathError("rename", temp_path, err);
    NoteWriteErrorLocked(error);
    DiscardWriterLocked();
    return error;
  }
  if (writer_.temp_slot >= 0) base::ForgetTemp(writer_.temp_slot);
  auto pack = std::make_unique<Pack>();
  pack->fd = writer_.fd;
  pack->name = std::move(name);
  pack->mtime_ns = NowNs();
  pack->touched = true;
  pack->index = std::move(slots);
  packs_.insert(packs_.begin(), std::move(pack));
  writer_ = Writer();
  return {};
}

int64_t DiskConversionCache::Bound() const { return std::max(options_.max_bytes, 3 * used_bytes_); }

base::Error DiskConversionCache::Prune() {
  std::lock_guard lock(mu_);
  LoadPacksLocked();
  int root = RootFd(false);
  if (root < 0) return {};
  const int64_t now = NowNs();

  struct OnDisk {
    std::string name;
    int64_t size = 0;
    int64_t mtime_ns = 0;
  };
  std::vector<OnDisk> on_disk;
  std::vector<std::string> legacy_dirs;
  // A fresh descriptor: a duplicate would share the offset of the last listing.
  int listing_fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    if (listing_fd >= 0) ::close(listing_fd);
    return PublishLocked();
  }
  while (struct dirent* ent = ::readdir(listing)) {
    std::string_view name = ent->d_name;
    struct stat st {};
    if (::fstatat(root, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (IsPackName(name) && S_ISREG(st.st_mode)) {
      on_disk.push_back({std::string(name), st.st_size, Nanoseconds(st.st_mtim)});
    } else if (base::IsTempName(name) && S_ISREG(st.st_mode) && name != writer_.temp_name) {
      if (now - Nanoseconds(st.st_mtim) > kStaleTempNs) ::unlinkat(root, ent->d_name, 0);
    } else if (IsLegacyDirName(name) && S_ISDIR(st.st_mode)) {
      legacy_dirs.emplace_back(name);
    } else if (name == kLegacyUsageFile && S_ISREG(st.st_mode)) {
      ::unlinkat(root, ent->d_name, 0);
    }
  }
  ::closedir(listing);
  for (const std::string& name : legacy_dirs) {
    int dir = OpenDir(root, name.c_str(), false);
    if (dir < 0) continue;
    int dup_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = dup_fd < 0 ? nullptr : ::fdopendir(dup_fd);
    while (entries != nullptr) {
      struct dirent* ent = ::readdir(entries);
      if (ent == nullptr) break;
      if (IsLegacyEntryName(ent->d_name) || base::IsTempName(ent->d_name)) {
        ::unlinkat(dir, ent->d_name, 0);
      }
    }
    if (entries != nullptr) {
      ::closedir(entries);
    } else if (dup_fd >= 0) {
      ::close(dup_fd);
    }
    ::close(dir);
    ::unlinkat(root, name.c_str(), AT_REMOVEDIR);  // fails, harmlessly, while it holds others
  }

  // Our own view of the packs' ages counts the hits of this run.
  for (OnDisk& pack : on_disk) {
    for (const auto& loaded : packs_) {
      if (loaded->name == pack.name) pack.mtime_ns = std::max(pack.mtime_ns, loaded->mtime_ns);
    }
  }
  int64_t total = static_cast<int64_t>(writer_.flushed + writer_.buffer.size());
  for (const OnDisk& pack : on_disk) total += pack.size;
  const int64_t bound = Bound();
  const size_t own = writer_.index.empty() ? 0 : 1;
  std::vector<std::string> drop;
  if (total > bound || on_disk.size() + own > kMaxPacks) {
    std::sort(on_disk.begin(), on_disk.end(),
              [](const OnDisk& a, const OnDisk& b) { return a.mtime_ns < b.mtime_ns; });
    const int64_t target = bound / 4 * 3;
    size_t left = on_disk.size() + own;
    for (const OnDisk& pack : on_disk) {
      if (total <= target && left <= kMaxPacks / 2) break;
      drop.push_back(pack.name);
      total -= pack.size;
      --left;
    }
  }
  // What this run found in a pack about to go is carried into its own pack.
  for (const std::string& name : drop) {
    for (const auto& loaded : packs_) {
      if (loaded->name != name) continue;
      for (uint32_t position : loaded->hits) {
        const Slot& hit = loaded->index[position];
        std::string entry(static_cast<size_t>(hit.length), '\0');
        if (!PReadAll(loaded->fd, entry.data(), entry.size(), hit.offset)) continue;
        Slot slot;
        slot.key = hit.key;
        (void)AppendLocked(slot, entry, {});
      }
      loaded->hits.clear();
    }
  }
  base::Error err = PublishLocked();
  if (err) return err;
  for (const std::string& name : drop) ::unlinkat(root, name.c_str(), 0);
  return {};
}

base::Error DiskConversionCache::write_error() const {
  std::lock_guard lock(mu_);
  return write_error_;
}

void DiskConversionCache::NoteWriteErrorLocked(base::Error error) {
  if (!write_error_) write_error_ = std::move(error);
}

}  // namespace quolm::markdown
