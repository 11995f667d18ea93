// A running instance for the page folder tests: claims its folder under the base given,
// writes a page into it and prints the folder; then ends normally ("exit"), is killed on
// the spot ("kill") or stays until the test ends it ("stay").
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "content/page_folder.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string folder, error;
  if (!content::ClaimInstanceFolder(argv[1], &folder, &error)) {
    std::cerr << error << "\n";
    return 1;
  }
  if (std::FILE* f = std::fopen((folder + "/deck-1.png").c_str(), "wb")) {
    std::fputs("page", f);
    std::fclose(f);
  }
  std::cout << folder << std::endl;
  const std::string mode = argv[2];
  if (mode == "kill") std::raise(SIGKILL);
  if (mode == "stay")
    for (;;) ::pause();
  return 0;
}
