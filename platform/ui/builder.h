// Building control trees from layout files, and the registry of control classes.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/xml.h"

namespace ui {

class CPaintManagerUI;

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // A control for an element the toolkit does not know, or null.
  virtual CControlUI* CreateCustomControl(const std::string& className) = 0;
};

// Control classes by name. The toolkit's own are registered as "C<Element>UI"
// ("CButtonUI" for <Button>); a layout element X is made by the class "CXUI" (or "X").
class CControlFactory {
 public:
  static CControlFactory* GetInstance();
  void RegistControl(const std::string& className, std::function<CControlUI*()> create);
  // Null when the class is not registered.
  CControlUI* CreateControl(const std::string& className) const;

 private:
  CControlFactory();
  std::map<std::string, std::function<CControlUI*()>> creators_;
};

class CDialogBuilder {
 public:
  // Builds the layout of `key` (resolved through the skin's index). With a manager,
  // the window settings of the layout (size, caption, fonts, styles) go to it. With a
  // parent, the new tree is added to it. Null when the file cannot be read or holds
  // no control (GetLastError tells why).
  CControlUI* Create(const std::string& key, IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  // The same from layout text.
  CControlUI* CreateFromText(const std::string& xml, IDialogBuilderCallback* callback = nullptr,
                             CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  const std::string& GetLastError() const { return error_; }

 private:
  CControlUI* Build(const XmlNode& root, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                    CControlUI* parent);
  CControlUI* Parse(const XmlNode& node, IDialogBuilderCallback* callback,
                    CPaintManagerUI* manager);
  std::string error_;
};

}  // namespace ui
