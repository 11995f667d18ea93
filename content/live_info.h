// The four lecture texts the stage shows, exchanged between the content area, the live
// room and the live information dialog. Texts are UTF-8. Plain value; any thread.
#pragma once
#include <string>

struct LiveInfo {
  std::string liveTheme;
  std::string doctorName;
  std::string doctorTitle;
  std::string liveDescription;
};
