/*
 * Turns XML into a tree of XmlNode values and splits attribute lists. The file and text entry
 * points differ only in where their reader gets its bytes: both reset the caller's root and run
 * the same loop, which adds each element to the parent on top of a stack. Text, comments and other
 * tokens are read past without being kept. The attribute list splitter is a scanner of its own and
 * uses no XML reader.
 */
#include "platform/ui/xml.h"

#include <QFile>
#include <QXmlStreamReader>

namespace ui {

const std::string* XmlNode::Attribute(const std::string& key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return &v;
  return nullptr;
}

namespace {

bool ReadTree(QXmlStreamReader& reader, XmlNode& root, std::string* error) {
  // Holds the open elements, root first. The pointers stay valid although `children` may
  // reallocate: a vector grows only while its owner is on top, when no child of that owner is
  // still on the stack.
  std::vector<XmlNode*> stack;
  bool haveRoot = false;
  while (!reader.atEnd()) {
    QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      XmlNode* node;
      if (stack.empty()) {
        if (haveRoot) break;
        haveRoot = true;
        node = &root;
      } else {
        stack.back()->children.emplace_back();
        node = &stack.back()->children.back();
      }
      node->name = reader.name().toString().toStdString();
      for (const QXmlStreamAttribute& a : reader.attributes())
        node->attributes.emplace_back(a.name().toString().toStdString(),
                                      a.value().toString().toStdString());
      stack.push_back(node);
    } else if (token == QXmlStreamReader::EndElement) {
      if (!stack.empty()) stack.pop_back();
    }
  }
  // The loop also ends on a parse error, so this test tells the two apart. The root may then hold
  // the part of the tree read so far.
  if (reader.hasError()) {
    if (error)
      *error = reader.errorString().toStdString() + " (line " +
               std::to_string(reader.lineNumber()) + ")";
    return false;
  }
  if (!haveRoot) {
    if (error) *error = "no root element";
    return false;
  }
  return true;
}

}  // namespace

bool ParseXmlFile(const std::string& path, XmlNode& root, std::string* error) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  QXmlStreamReader reader(&file);
  root = XmlNode{};
  return ReadTree(reader, root, error);
}

bool ParseXmlText(const std::string& text, XmlNode& root, std::string* error) {
  QXmlStreamReader reader(QByteArray::fromStdString(text));
  root = XmlNode{};
  return ReadTree(reader, root, error);
}

bool ParseAttributeList(const std::string& list,
                        std::vector<std::pair<std::string, std::string>>& out) {
  std::size_t i = 0;
  const std::size_t n = list.size();
  auto skipSpace = [&] {
    while (i < n && (list[i] == ' ' || list[i] == '\t' || list[i] == '\r' || list[i] == '\n')) ++i;
  };
  while (true) {
    skipSpace();
    // An empty or blank list ends here as a success with no pairs.
    if (i >= n) return true;
    std::size_t start = i;
    while (i < n && list[i] != '=' && list[i] != ' ') ++i;
    std::string key = list.substr(start, i - start);
    skipSpace();
    if (key.empty() || i >= n || list[i] != '=') return false;
    ++i;
    skipSpace();
    if (i >= n || (list[i] != '"' && list[i] != '\'')) return false;
    char quote = list[i++];
    // Only the same quote character ends the value, so "it's" in double quotes keeps its
    // apostrophe. Entities are not decoded.
    std::size_t end = list.find(quote, i);
    if (end == std::string::npos) return false;
    out.emplace_back(key, list.substr(i, end - i));
    i = end + 1;
  }
}

}  // namespace ui
