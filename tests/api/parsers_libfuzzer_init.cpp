// libFuzzer start: the target writes "Live.json", so it runs in a folder of its own.
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = "/tmp/brv-parsers-fuzz-XXXXXX";
  if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) std::abort();
  return 0;
}
