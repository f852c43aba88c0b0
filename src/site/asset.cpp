#include "site/asset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "base/path.h"
#include "base/uuid.h"
#include "site/page.h"
#include "site/website.h"
#include "templates/files/files.h"
#include "templates/theme/theme.h"

namespace quolm::site {

using base::Error;
namespace files = templates::files;

std::string_view AssetSourceName(AssetSource source) {
  switch (source) {
    case AssetSource::kTheme:
      return "theme";
    case AssetSource::kWebsite:
      return "website";
    case AssetSource::kPage:
      return "page";
  }
  return "";
}

namespace {

Error AppendCandidates(AssetSource source, const std::string& root,
                       const std::vector<std::string>& rel_paths, std::vector<Asset>& out) {
  for (const std::string& rel : rel_paths) {
    auto clean = files::CleanRelativePath(rel);
    if (!clean.ok()) return clean.error();
    auto local = files::LocalPath(root, *clean);
    if (!local.ok()) return local.error();
    out.push_back(Asset{.source = source,
                        .rel_path = rel,
                        .public_path = "/" + *clean,
                        .source_path = std::move(*local)});
  }
  return Error();
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A new file next to `path` that nobody else uses, created with `perm` less the umask (which
// open applies itself, so the umask never has to be read or changed).
base::Result<std::pair<std::string, int>> CreateSibling(const std::string& path, mode_t perm) {
  auto [dir, name] = base::SplitPath(path);
  for (int attempt = 0;; ++attempt) {
    std::string tmp = dir;
    tmp.append(".").append(name).append(".tmp-").append(base::NewUuid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm);
    if (fd >= 0) return std::make_pair(std::move(tmp), fd);
    if (errno != EEXIST || attempt >= 3) return base::PathError("open", path, errno);
  }
}

// Copies `src` to `dst` through a temporary file renamed over `dst`, so `dst` is either the
// old file or the complete copy. A source that is `dst` itself (also through a link) is
// refused: replacing it would be harmless, but it is never what the caller meant.
Error CopyFileReplacing(const std::string& src, const std::string& dst, mode_t perm) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return base::PathError("open", src, errno);
  struct stat src_st {};
  if (::fstat(in.get(), &src_st) != 0) return base::PathError("stat", src, errno);
  if (S_ISDIR(src_st.st_mode)) return base::PathError("read", src, EISDIR);
  if (!S_ISREG(src_st.st_mode)) return Error::New("open " + src + ": not a regular file");
  struct stat dst_st {};
  if (::stat(dst.c_str(), &dst_st) == 0 && dst_st.st_dev == src_st.st_dev &&
      dst_st.st_ino == src_st.st_ino) {
    return Error::New("copy " + src + " to " + dst + ": source and destination are the same file");
  }
  auto created = CreateSibling(dst, perm);
  if (!created.ok()) return created.error();
  const std::string tmp = std::move(created->first);
  Fd out(created->second);
  auto fail = [&tmp](Error err) {
    ::unlink(tmp.c_str());
    return err;
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(base::PathError("read", src, errno));
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t m = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (m < 0) {
        if (errno == EINTR) continue;
        return fail(base::PathError("write", dst, errno));
      }
      done += m;
    }
  }
  if (::fsync(out.get()) != 0) return fail(base::PathError("sync", dst, errno));
  if (::close(out.Release()) != 0) return fail(base::PathError("close", dst, errno));
  if (::rename(tmp.c_str(), dst.c_str()) != 0) return fail(base::PathError("rename", dst, errno));
  return Error();
}

}  // namespace

base::Result<std::vector<Asset>> AssetCandidates(const templates::theme::Theme* theme,
                                                 const Website* website, const Pages* pages) {
  if (website == nullptr) return Error::New("website is required");
  std::vector<Asset> out;
  if (theme != nullptr) {
    if (Error err =
            AppendCandidates(AssetSource::kTheme, theme->StaticDirPath(), theme->assets(), out)) {
      return err;
    }
  }
  if (Error err =
          AppendCandidates(AssetSource::kWebsite, website->StaticDirPath(), website->assets, out)) {
    return err;
  }
  if (pages != nullptr) {
    const std::string content_dir = website->ContentDirPath();
    for (const PagePtr& page : pages->items) {
      if (page == nullptr) continue;
      if (Error err = AppendCandidates(AssetSource::kPage, content_dir, page->assets, out)) {
        return err;
      }
    }
  }
  return out;
}

base::Result<std::vector<Asset>> AssetEntries(const templates::theme::Theme* theme,
                                              const Website* website, const Pages* pages) {
  auto candidates = AssetCandidates(theme, website, pages);
  if (!candidates.ok()) return candidates.error();
  std::vector<Asset> entries;
  std::unordered_map<std::string, size_t> position;
  for (Asset& asset : *candidates) {
    auto [it, inserted] = position.try_emplace(asset.public_path, entries.size());
    if (inserted) {
      entries.push_back(std::move(asset));
    } else {
      entries[it->second] = std::move(asset);
    }
  }
  return entries;
}

base::Result<std::vector<std::string>> AssetPublicPaths(const templates::theme::Theme* theme,
                                                        const Website* website,
                                                        const Pages* pages) {
  auto entries = AssetEntries(theme, website, pages);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> out;
  out.reserve(entries->size());
  for (Asset& a : *entries) out.push_back(std::move(a.public_path));
  return out;
}

Error Website::CopyAsset(const std::string& src, const std::string& dst, std::ostream& w) const {
  // The destination comes from the command line: it must not leave the static directory.
  auto rel = files::CleanRelativePath(dst);
  if (!rel.ok()) return rel.error();
  const std::string destination = base::JoinPath(StaticDirPath(), *rel);
  w << "copying " << src << " to " << destination << "\n";
  if (Error err = base::MkdirAll(base::DirPath(destination), 0755)) return err;
  return CopyFileReplacing(src, destination, 0666);
}

}  // namespace quolm::site
