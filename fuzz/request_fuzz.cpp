// Fuzzes the development server's request handling without the network: one input is read
// as a Range header, a Host header, a request target for the static file handler, event data
// and an HTML page. A range never reaches past its representation; only the names the server
// listens as pass the Host check; a target never reads a file outside the served directory
// nor redirects off the server; event data never adds a field or ends its event; the reload
// tag goes in once and leaves the page around it as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "devserver/http_request.h"
#include "devserver/live_reload.h"
#include "devserver/static_files.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using namespace quolm::devserver;

constexpr std::string_view kSecret = "SECRET-OUTSIDE-THE-ROOT";

void Write(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// <sandbox>/www is served; <sandbox>/secret.txt and whatever links lead to are not.
const std::string& Root() {
  static const std::string root = [] {
    std::string pattern = (fs::temp_directory_path() / "request-fuzz-XXXXXX").string();
    QUOLM_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    fs::path dir(pattern);
    Write(dir / "secret.txt", kSecret);
    Write(dir / "www/index.html", "<p>home</p>");
    Write(dir / "www/404.html", "<p>lost</p>");
    Write(dir / "www/docs/index.html", "<p>docs</p>");
    Write(dir / "www/a b/c.css", "p{}");
    Write(dir / "www/empty", "");
    fs::create_symlink(dir / "secret.txt", dir / "www/leak");
    fs::create_symlink("../secret.txt", dir / "www/up");
    fs::create_directory_symlink(dir, dir / "www/outside");
    fs::create_symlink("docs/index.html", dir / "www/inside.html");
    return (dir / "www").string();
  }();
  return root;
}

void CheckRange(std::string_view header) {
  for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{10}, int64_t{1} << 40}) {
    RangeRequest r = ParseRange(header, size);
    if (r.kind != RangeRequest::kPartial) continue;
    QUOLM_FUZZ_CHECK(r.start >= 0 && r.length >= 1 && r.start < size);
    QUOLM_FUZZ_CHECK(r.length <= size - r.start);
    QUOLM_FUZZ_CHECK(ContentRange(r, size).rfind("bytes " + std::to_string(r.start) + "-", 0) == 0);
  }
}

void CheckHost(std::string_view header) {
  static const auto allowed = AllowedHosts("Dev.Example", 8080);
  if (!HostAllowed(header, allowed)) return;
  std::string name(header);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  QUOLM_FUZZ_CHECK(name == "localhost:8080" || name == "127.0.0.1:8080" || name == "[::1]:8080" ||
                   name == "dev.example:8080");
}

void CheckStatic(std::string_view target) {
  StaticResponse r = ServeStatic(Root(), target);
  QUOLM_FUZZ_CHECK(r.status == 200 || r.status == 301 || r.status == 400 || r.status == 403 ||
                   r.status == 404);
  if (r.status == 301) {
    QUOLM_FUZZ_CHECK(!r.location.empty() && r.location[0] == '/');
    QUOLM_FUZZ_CHECK(r.location.size() < 2 || (r.location[1] != '/' && r.location[1] != '\\'));
  }
  if (r.HasFile()) {
    auto content = ReadPrefix(r.file.get(), 4096);
    QUOLM_FUZZ_CHECK(content.ok());
    QUOLM_FUZZ_CHECK(static_cast<int64_t>(content->size()) == r.size);
    QUOLM_FUZZ_CHECK(content->find(kSecret) == std::string::npos);
  }
  QUOLM_FUZZ_CHECK(r.body.find(kSecret) == std::string::npos);
}

void CheckEvent(std::string_view data) {
  std::string text = EventText("reload", data);
  QUOLM_FUZZ_CHECK(text.rfind("event: reload\ndata: ", 0) == 0);
  QUOLM_FUZZ_CHECK(text.find('\r') == std::string::npos);
  QUOLM_FUZZ_CHECK(text.find("\n\n") == text.size() - 2);
  for (size_t at = text.find('\n'); at + 2 < text.size(); at = text.find('\n', at + 1)) {
    QUOLM_FUZZ_CHECK(text.compare(at + 1, 6, "data: ") == 0);
  }
  std::string json = FormatEvent({7, ChangeKind::kFailed, std::string(data), {std::string(data)}});
  QUOLM_FUZZ_CHECK(json.find('\r') == std::string::npos);
  QUOLM_FUZZ_CHECK(std::count(json.begin(), json.end(), '\n') == 3);
}

void CheckInject(std::string_view html) {
  std::string page = InjectReloadScript(html, 3);
  std::string tag = ReloadScriptTag(3);
  QUOLM_FUZZ_CHECK(page.size() == html.size() + tag.size());
  size_t at = 0;
  while (at < html.size() && page[at] == html[at]) ++at;
  // The tag went in at or before the first difference, and the rest follows it unchanged.
  bool found = false;
  for (size_t start = at + 1; start-- > 0 && !found;) {
    found = page.compare(start, tag.size(), tag) == 0 &&
            page.compare(0, start, html.substr(0, start)) == 0 &&
            page.compare(start + tag.size(), std::string::npos, html.substr(start)) == 0;
  }
  QUOLM_FUZZ_CHECK(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckRange(input);
  CheckHost(input);
  CheckEvent(input);
  CheckInject(input);
  // A request target is one line without NUL; what follows the first line break is ignored.
  std::string_view target = input.substr(0, input.find_first_of(std::string_view("\r\n\0", 3)));
  CheckStatic(target);
  return 0;
}
