/*
 * Turns the kernel's running tick counters into percentages. The constructor takes a first
 * reading; each Sample takes another, divides the growth by the machine-wide ticks passed, and
 * keeps the new reading as the next baseline. The two free functions keep no state between calls.
 */
#include "platform/rtc/system_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace brvrtc {

CpuSampler::CpuSampler() : last_(Read()) {}

CpuSampler::Ticks CpuSampler::Read() {
  Ticks t;
  std::ifstream stat("/proc/stat");
  std::string cpu;
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                steal = 0;
  // The "cpu" line sums all processors; without it total and busy stay 0.
  if (stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal &&
      cpu == "cpu") {
    t.total = user + nice + system + idle + iowait + irq + softirq + steal;
    // Waiting for I/O counts as idle here.
    t.busy = t.total - idle - iowait;
  }
  std::ifstream self("/proc/self/stat");
  std::string line;
  if (std::getline(self, line)) {
    // Fields after the command name, which is in parentheses and may hold spaces.
    auto close = line.rfind(')');
    if (close != std::string::npos) {
      std::istringstream rest(line.substr(close + 2));
      std::string field;
      std::uint64_t utime = 0, stime = 0;
      // state(3) ... utime is field 14, stime 15: skip 11 fields after the state.
      for (int i = 3; i <= 13 && rest >> field; ++i) {
      }
      if (rest >> utime >> stime) t.process = utime + stime;
    }
  }
  return t;
}

CpuUsage CpuSampler::Sample() {
  Ticks now = Read();
  CpuUsage u;
  // With no tick passed since the last reading, both percentages stay 0 and nothing is divided by
  // zero.
  if (now.total > last_.total) {
    double total = static_cast<double>(now.total - last_.total);
    // The min keeps a counter that went backwards from wrapping the unsigned subtraction; the
    // result is then 0.
    u.totalPercent = 100.0 * static_cast<double>(now.busy - std::min(now.busy, last_.busy)) / total;
    // One fully busy thread on four processors gives 100 of 400 ticks, so 25.
    u.appPercent =
        100.0 * static_cast<double>(now.process - std::min(now.process, last_.process)) / total;
    u.totalPercent = std::clamp(u.totalPercent, 0.0, 100.0);
    u.appPercent = std::clamp(u.appPercent, 0.0, 100.0);
  }
  last_ = now;
  return u;
}

unsigned int ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  unsigned long size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // The kernel counts pages: 2560 pages of 4096 bytes give 10240.
  return static_cast<unsigned int>(resident * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) /
                                   1024);
}

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace brvrtc
