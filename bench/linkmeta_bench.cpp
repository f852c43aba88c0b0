// Link scraping of a 1 MB real-world-shaped article (a large publisher's page, its body
// repeated) from a loopback HTTP server: the whole download and scrape, and its parts.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "document/parse.h"
#include "linkmeta/document.h"
#include "linkmeta/fetch/fetch.h"

namespace {

namespace document = quolm::document;
using quolm::linkmeta::Document;
using quolm::linkmeta::ScrapeSettings;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUOLM_SOURCE_DIR) + "/tests/fixtures/linkmeta/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// The publisher's article with its <main> repeated until the page is 1 MB: headings,
// paragraphs with links, figures with srcset and captions, as long reads and live blogs have.
// Each copy links its own live blog; with `distinct_urls` each copy also has its own images
// and report, so that no media URL repeats.
std::string MegabytePage(const std::string& origin, bool distinct_urls = false) {
  std::string page = ReplaceAll(Fixture("publisher-article.html"), "{{ORIGIN}}", origin);
  size_t start = page.find("<main");
  size_t end = page.find("</main>") + 7;
  std::string block = page.substr(start, end - start);
  std::string body;
  for (int i = 0; body.size() + page.size() < (1 << 20); ++i) {
    const std::string n = std::to_string(i);
    body += distinct_urls ? ReplaceAll(block, "storm", "storm" + n)
                          : ReplaceAll(block, "storm-live", "storm-live-" + n);
  }
  return page.substr(0, start) + body + page.substr(end);
}

// The page's server runs in a child process, so that the process CPU time the benchmarks report
// is the client's alone: the server compresses every answer with the best coding the client
// accepts (Brotli), which would otherwise be most of it.
class Server {
 public:
  Server() {
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    page_ = MegabytePage(origin_);
    home_ = ReplaceAll(Fixture("publisher-home.html"), "{{ORIGIN}}", origin_);
    server_.Get("/", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(home_, "text/html");
    });
    server_.Get("/article", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(page_, "text/html");
    });
    const pid_t parent = getpid();
    child_ = fork();  // before any thread of this process starts
    if (child_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
      if (getppid() == parent) server_.listen_after_bind();
      _exit(0);
    }
    if (child_ < 0) {
      std::cerr << "fork failed\n";
      std::exit(1);
    }
    // The socket already listens: requests wait in its backlog until the child accepts them.
  }
  ~Server() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  const std::string& origin() const { return origin_; }
  const std::string& page() const { return page_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::string origin_;
  std::string page_;
  std::string home_;
  pid_t child_ = -1;
};

Server& TheServer() {
  static Server* server = new Server();
  return *server;
}

// CPU time of the whole process (every thread) in milliseconds.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Counters: the CPU milliseconds per iteration of the download (two fetches and two parses)
// and of the scrape (the seven jobs).
void BM_DownloadAndScrape(benchmark::State& state) {
  Server& server = TheServer();
  double download_ms = 0;
  double scrape_ms = 0;
  for (auto _ : state) {
    Document doc(server.origin() + "/article");
    ScrapeSettings settings;
    const double start = ProcessCpuMs();
    if (doc.Download(settings)) state.SkipWithError("download failed");
    const double downloaded = ProcessCpuMs();
    if (doc.Scrape(settings)) state.SkipWithError("scrape failed");
    scrape_ms += ProcessCpuMs() - downloaded;
    download_ms += downloaded - start;
    benchmark::DoNotOptimize(doc.metadata.quolmlinks.same_origin.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(server.page().size()));
  state.counters["download_cpu_ms"] =
      benchmark::Counter(download_ms, benchmark::Counter::kAvgIterations);
  state.counters["scrape_cpu_ms"] =
      benchmark::Counter(scrape_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DownloadAndScrape)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_FetchOnly(benchmark::State& state) {
  Server& server = TheServer();
  for (auto _ : state) {
    auto request =
        quolm::linkmeta::fetch::NewRequest(quolm::linkmeta::fetch::Background(), "GET",
                                           server.origin() + "/article", {}, false, std::cout);
    quolm::linkmeta::fetch::Response response;
    if (quolm::linkmeta::fetch::Fetch(*request, 10, false, std::cout, response)) {
      state.SkipWithError("fetch failed");
    }
    benchmark::DoNotOptimize(response.body.size());
  }
}
BENCHMARK(BM_FetchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Parse(benchmark::State& state) {
  const std::string& page = TheServer().page();
  for (auto _ : state) {
    auto tree = document::ParseDocument(page);
    benchmark::DoNotOptimize(tree.ok());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The seven jobs together over an already parsed page (no fetch: not a site root, no oEmbed
// link on the page). Argument 1: every media URL distinct.
void BM_SevenJobs(benchmark::State& state) {
  Server& server = TheServer();
  auto tree = document::ParseDocument(state.range(0) != 0 ? MegabytePage(server.origin(), true)
                                                          : server.page());
  auto home = document::ParseDocument(Fixture("publisher-home.html"));
  for (auto _ : state) {
    Document doc(server.origin() + "/article");
    doc.html = *tree;
    doc.root = *home;
    ScrapeSettings settings;
    doc.Scrape(settings);
    benchmark::DoNotOptimize(doc.media.size());
  }
}
BENCHMARK(BM_SevenJobs)
    ->ArgName("distinct_urls")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
