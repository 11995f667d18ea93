#include "tests/updater/tree.h"

#include <QString>
#include <filesystem>
#include <sstream>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace updatertest {

void MakeTree(const std::string& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [path, content] : tree) {
    const fs::path full = fs::path(root) / path;
    if (path.ends_with('/')) {
      fs::create_directories(full);
      continue;
    }
    fs::create_directories(full.parent_path());
    if (content.starts_with("-> ")) {
      fs::create_symlink(content.substr(3), full);
    } else {
      testsupport::WriteFile(full.string(), content);
    }
  }
}

Tree ReadTree(const std::string& root) {
  Tree tree;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return tree;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] = testsupport::ReadFile(it->path().string());
    }
  }
  return tree;
}

Tree Without(Tree tree, const std::vector<std::string>& topNames) {
  for (auto it = tree.begin(); it != tree.end();) {
    bool drop = false;
    for (const auto& name : topNames)
      if (it->first == name || it->first.starts_with(name + "/")) drop = true;
    it = drop ? tree.erase(it) : std::next(it);
  }
  return tree;
}

void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  QuaZip zip(QString::fromStdString(path));
  zip.open(QuaZip::mdCreate);
  for (const ZipEntry& e : entries) {
    QuaZipFile file(&zip);
    QuaZipNewInfo info(QString::fromStdString(e.name));
    if (e.symlink) info.externalAttr = 0120777u << 16;
    if (e.mode) info.externalAttr = (0100000u | e.mode) << 16;
    file.open(QIODevice::WriteOnly, info);
    file.write(e.content.data(), static_cast<qint64>(e.content.size()));
    file.close();
  }
  zip.close();
}

std::string Show(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [path, content] : tree)
    out << "  " << path << " = " << content.substr(0, 40) << "\n";
  return out.str();
}

}  // namespace updatertest
