// Processor and memory use of this program and of the whole system, from /proc.
#pragma once
#include <cstdint>

namespace brvrtc {

struct CpuUsage {
  double appPercent = 0;    // this process, percent of all processors together
  double totalPercent = 0;  // the whole system, percent
};

// Each Sample() gives the use since the previous one (the first: since the sampler was
// made).
class CpuSampler {
 public:
  CpuSampler();
  CpuUsage Sample();

 private:
  struct Ticks {
    std::uint64_t process = 0;  // utime + stime of this process
    std::uint64_t busy = 0;     // all processors, not idle
    std::uint64_t total = 0;    // all processors
  };
  static Ticks Read();
  Ticks last_;
};

// Resident memory of this process in KiB; 0 when unknown.
unsigned int ResidentKilobytes();
// Processor time used by this process so far, in seconds (user + system).
double ProcessCpuSeconds();

}  // namespace brvrtc
