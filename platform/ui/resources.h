// The skin: its folder, the resource index "res.xml" and the shared image cache.
#pragma once
#include <QPixmap>
#include <string>

namespace ui::res {

// The folder the skin's files are read from (kept with a trailing '/').
void SetPath(const std::string& dir);
const std::string& Path();

// Reads the index: <Res><Xml id="KEY" path="FILE"/>...</Res>. The first entry of a key
// wins. False when the file cannot be read or parsed (the index is then empty).
bool LoadIndex(const std::string& indexFile);
void ClearIndex();

// The file a key stands for: its indexed path, or the key itself as a file name of
// the skin; absolute paths stay as they are.
std::string Resolve(const std::string& key);

// A picture from the skin or an absolute path, scaled to `size` when it is given
// (vector images are drawn at that size). Null pixmap when it cannot be read.
QPixmap Image(const std::string& file, QSize size = QSize());
// Frees every cached picture.
void ClearImages();

}  // namespace ui::res
