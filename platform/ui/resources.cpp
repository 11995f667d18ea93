/*
 * Turns names from the skin into files and pictures, using three process-wide globals: the folder,
 * the index and the image cache. Resolve maps an index key to a path; Image takes a file name and
 * does not consult the index, so keys must go through Resolve first. The folder has to be set
 * before relative names are looked up in it.
 */
#include "platform/ui/resources.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <map>
#include <utility>

#include "platform/ui/xml.h"

namespace ui::res {
namespace {

std::string g_path;
std::map<std::string, std::string> g_index;
struct CachedImage {
  QPixmap pixmap;
  qint64 modified = 0;
};
// Keyed by path and size; a file changed on disk (a picture the program rewrites, such
// as a QR code) is read again.
std::map<std::pair<std::string, std::pair<int, int>>, CachedImage> g_images;

bool IsAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::string FullPath(const std::string& file) {
  if (IsAbsolute(file) || g_path.empty()) return file;
  return g_path + file;
}

}  // namespace

void SetPath(const std::string& dir) {
  g_path = dir;
  // An empty path stays empty; adding the slash would turn relative names into paths from the
  // root.
  if (!g_path.empty() && g_path.back() != '/') g_path += '/';
}

const std::string& Path() { return g_path; }

bool LoadIndex(const std::string& indexFile) {
  g_index.clear();
  XmlNode root;
  if (!ParseXmlFile(FullPath(indexFile), root)) return false;
  for (const XmlNode& child : root.children) {
    if (child.name != "Xml") continue;
    const std::string* id = child.Attribute("id");
    const std::string* path = child.Attribute("path");
    if (!id || !path || id->empty()) continue;
    g_index.emplace(*id, *path);  // an earlier entry of the same key stays
  }
  return true;
}

void ClearIndex() { g_index.clear(); }

std::string Resolve(const std::string& key) {
  auto it = g_index.find(key);
  return FullPath(it != g_index.end() ? it->second : key);
}

QPixmap Image(const std::string& file, QSize size) {
  if (file.empty()) return {};
  std::string path = FullPath(file);
  auto key = std::make_pair(path, std::make_pair(size.width(), size.height()));
  QFileInfo info(QString::fromStdString(path));
  // A missing file gets -1, which does not match the time stored while it existed, so the old
  // picture is not returned.
  qint64 modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
  auto it = g_images.find(key);
  if (it != g_images.end() && it->second.modified == modified) return it->second.pixmap;

  QImageReader reader(QString::fromStdString(path));
  bool vector = reader.format() == "svg" || reader.format() == "svgz";
  // Vector images are rendered at the target size and stay sharp; others are read whole and scaled
  // afterwards.
  if (vector && size.isValid() && !size.isEmpty()) reader.setScaledSize(size);
  QImage image = reader.read();
  QPixmap pixmap;
  if (!image.isNull()) {
    pixmap = QPixmap::fromImage(image);
    if (!vector && size.isValid() && !size.isEmpty() && pixmap.size() != size)
      pixmap = pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // Failures are not cached, so the next call tries again, and an outdated entry is dropped.
  if (pixmap.isNull())
    g_images.erase(key);
  else
    g_images[key] = CachedImage{pixmap, modified};
  return pixmap;
}

void ClearImages() { g_images.clear(); }

}  // namespace ui::res
