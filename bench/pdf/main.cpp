// Pre-rendering PDF pages: our renderer (CMuPdfReader::RenderAll, one worker per core
// this process may use, at most 8) against `mutool draw -r 128 -o <dir>/%d.png` on the
// same files, in one run. Prints wall time and CPU time of both, each run's and their
// medians, and the ratios of both: mutool draws on one thread, so the wall ratio shows
// what the workers gain and the CPU ratio what each page costs.
//
//   bench_pdf [--runs N] [--keep DIR] [--deck FILE]...
//   taskset -c 0-3 bench_pdf     # 4 cores
//   taskset -c 0 bench_pdf       # 1 core
// Without --deck: two decks made here (100 slides at 16:9, 30 A4 pages); with it, the
// given files (decks made elsewhere: PDFs under /usr/share/doc, or several merged with
// `mutool merge -o deck.pdf a.pdf b.pdf`).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "content/mupdf_reader.h"
#include "tests/content/pdf_maker.h"

namespace fs = std::filesystem;

namespace {

struct Cost {
  double wall = 0;
  double cpu = 0;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void Clear(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

bool Mutool(const std::string& pdf, const std::string& outDir, Cost* cost) {
  std::string pattern = outDir + "/%d.png";
  double start = Now();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    execlp("mutool", "mutool", "draw", "-q", "-r", "128", "-o", pattern.c_str(), pdf.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return false;
  cost->wall = Now() - start;
  cost->cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
              ru.ru_stime.tv_usec / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Ours(const std::string& pdf, const std::string& outDir, int pages, Cost* cost) {
  double start = Now(), cpuStart = ProcessCpu();
  CMuPdfReader reader;
  if (!reader.Open(pdf)) return false;
  CMuPdfReader::RenderOptions options;
  options.workers = CMuPdfReader::DefaultWorkers();
  int done = reader.RenderAll(outDir, options);
  cost->wall = Now() - start;
  cost->cpu = ProcessCpu() - cpuStart;
  return done == pages;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uintmax_t FolderBytes(const std::string& dir) {
  std::uintmax_t total = 0;
  for (auto& e : fs::directory_iterator(dir)) total += e.file_size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string keep;
  std::vector<std::string> decks;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (a == "--keep" && i + 1 < argc) keep = argv[++i];
    if (a == "--deck" && i + 1 < argc) decks.push_back(argv[++i]);
  }
  if (std::system("mutool -v >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_pdf: mutool is missing (Debian package mupdf-tools)\n");
    return 2;
  }
  std::string root =
      keep.empty()
          ? (fs::temp_directory_path() / ("bench-pdf-" + std::to_string(getpid()))).string()
          : keep;
  fs::create_directories(root);

  struct Document {
    std::string name;
    float width, height;
    int pages;
    std::string path;  // a given deck; empty: made here
  };
  std::vector<Document> documents;
  if (decks.empty()) documents = {{"deck169", 720, 405, 100, {}}, {"a4", 595, 842, 30, {}}};
  for (const std::string& deck : decks) {
    CMuPdfReader probe;
    if (!probe.Open(deck)) {
      std::fprintf(stderr, "bench_pdf: cannot open %s: %s\n", deck.c_str(),
                   probe.LastError().c_str());
      return 1;
    }
    documents.push_back({fs::path(deck).stem().string(), 0, 0, probe.PageCount(), deck});
  }
  std::printf("bench_pdf: %d cores for this process, %d workers, %d runs (median)\n",
              CMuPdfReader::DefaultWorkers(), CMuPdfReader::DefaultWorkers(), runs);
  Cost totalOurs, totalMutool;
  bool ok = true;
  for (const Document& d : documents) {
    std::string pdf = d.path;
    if (pdf.empty()) {
      std::vector<testpdf::Page> pages;
      for (int i = 1; i <= d.pages; ++i) pages.push_back(testpdf::SlidePage(d.width, d.height, i));
      pdf = root + "/" + d.name + ".pdf";
      std::string error;
      if (!testpdf::Write(pdf, pages, {}, &error)) {
        std::fprintf(stderr, "bench_pdf: cannot write %s: %s\n", pdf.c_str(), error.c_str());
        return 1;
      }
    }
    std::vector<double> ourWall, ourCpu, mWall, mCpu;
    std::uintmax_t ourBytes = 0, mBytes = 0;
    for (int r = 0; r < runs && ok; ++r) {
      // Alternate who goes first, so neither always finds a warm cache.
      for (int turn = 0; turn < 2; ++turn) {
        bool mutoolTurn = (turn == 0) == (r % 2 == 0);
        std::string out = root + "/" + d.name + (mutoolTurn ? "-mutool" : "-ours");
        Clear(out);
        Cost c;
        if (mutoolTurn) {
          ok = ok && Mutool(pdf, out, &c);
          std::printf("%-8s run %d  mutool wall %6.3f s cpu %6.3f s\n", d.name.c_str(), r + 1,
                      c.wall, c.cpu);
          mWall.push_back(c.wall);
          mCpu.push_back(c.cpu);
          mBytes = FolderBytes(out);
        } else {
          ok = ok && Ours(pdf, out, d.pages, &c);
          std::printf("%-8s run %d  ours   wall %6.3f s cpu %6.3f s\n", d.name.c_str(), r + 1,
                      c.wall, c.cpu);
          ourWall.push_back(c.wall);
          ourCpu.push_back(c.cpu);
          ourBytes = FolderBytes(out);
        }
      }
    }
    if (!ok) {
      std::fprintf(stderr, "bench_pdf: rendering %s failed\n", d.name.c_str());
      return 1;
    }
    Cost ours{Median(ourWall), Median(ourCpu)}, mutool{Median(mWall), Median(mCpu)};
    totalOurs.wall += ours.wall;
    totalOurs.cpu += ours.cpu;
    totalMutool.wall += mutool.wall;
    totalMutool.cpu += mutool.cpu;
    std::printf(
        "%-8s %3d pages  ours wall %6.3f s cpu %6.3f s  mutool wall %6.3f s cpu %6.3f s  "
        "wall ratio %.2f  cpu ratio %.2f  (files %.1f MB vs %.1f MB)\n",
        d.name.c_str(), d.pages, ours.wall, ours.cpu, mutool.wall, mutool.cpu,
        ours.wall / mutool.wall, ours.cpu / mutool.cpu, ourBytes / 1e6, mBytes / 1e6);
  }
  std::printf("total    wall ratio %.2f  cpu ratio %.2f  (ours / mutool; below 1 is faster)\n",
              totalOurs.wall / totalMutool.wall, totalOurs.cpu / totalMutool.cpu);
  if (keep.empty()) fs::remove_all(root);
  return 0;
}
