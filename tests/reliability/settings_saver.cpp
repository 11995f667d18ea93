// Loads, checks and saves "Live.json" in the current directory until it is killed.
//   settings_saver one   one thread
//   settings_saver two   two threads loading and saving at the same time
// Creates the file "ready" after its first save. A load that is not one of the family's
// documents, or that made the store warn, ends it with code 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file_locations.h"
#include "base/json_config.h"
#include "tests/reliability/settings_family.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "settings saver: %s\n", what);
  std::fflush(stderr);
  std::_Exit(3);
}

// `writer` 0 goes on from the number it loads; others save under their own number.
void SaveForever(int writer, bool signalReady) {
  CJsonConfig* store = CJsonConfig::GetInstance();
  for (bool first = true;; first = false) {
    nlohmann::json doc;
    store->Load(doc);
    if (!store->TakePendingWarnings().empty()) Fault("the store warned on load");
    auto g = reliability::IdentifyDocument(doc);
    if (!g) Fault("loaded a document that was never saved");
    if (!store->Save(reliability::SettingsDocument(writer, g->number + 1))) Fault("a save failed");
    if (first && signalReady) std::ofstream("ready") << "ready\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  locations::UseUserFolder(std::filesystem::current_path(ec).string());
  const bool two = argc > 1 && std::strcmp(argv[1], "two") == 0;
  if (!two) SaveForever(0, true);
  std::thread other([] { SaveForever(2, false); });
  SaveForever(1, true);
}
