// Folder trees for the updater's tests: written from and read into a map.
//   "a.txt" -> "text"      a file
//   "sub/"  -> ""          a folder
//   "link"  -> "-> target" a symbolic link
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace updatertest {

using Tree = std::map<std::string, std::string>;

void MakeTree(const std::string& root, const Tree& tree);
// Everything under `root` (hidden entries too); a missing root reads as empty.
Tree ReadTree(const std::string& root);
// The tree without the entries under the given top-level names.
Tree Without(Tree tree, const std::vector<std::string>& topNames);

struct ZipEntry {
  std::string name;
  std::string content;
  bool symlink = false;  // content is the link target
  unsigned mode = 0;     // permission bits stored for a file (0: none stored)
};
void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries);

std::string Show(const Tree& tree);  // for failure messages

}  // namespace updatertest
