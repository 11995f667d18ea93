// A small element tree read from an XML file (layouts, the resource index, menus).
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in file order
  std::vector<XmlNode> children;

  // Null when the attribute is absent.
  const std::string* Attribute(const std::string& key) const;
};

// Reads the file's root element. False (with a reason in `error`) when the file is
// missing or not well-formed.
bool ParseXmlFile(const std::string& path, XmlNode& root, std::string* error = nullptr);
bool ParseXmlText(const std::string& text, XmlNode& root, std::string* error = nullptr);

// Splits an attribute list such as `name="a" text='b c'` into pairs. False on a
// malformed list (what was read before the fault is kept).
bool ParseAttributeList(const std::string& list,
                        std::vector<std::pair<std::string, std::string>>& out);

}  // namespace ui
