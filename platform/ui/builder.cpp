/*
 * Builds a tree of controls from layout XML and keeps the registry of classes that can appear in
 * it. Both entry points parse their input into nodes and pass the root to Build, which gives
 * window settings, fonts and styles to the manager and picks the top element. Parse then creates
 * that element and its descendants recursively through the factory. An unknown child is skipped,
 * while an unknown top element fails the build and sets the error text.
 */
#include "platform/ui/builder.h"

#include <QFont>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/basic_controls.h"
#include "platform/ui/containers.h"
#include "platform/ui/edit_controls.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/range_controls.h"
#include "platform/ui/resources.h"

namespace ui {

CControlFactory::CControlFactory() {
  auto reg = [this](const char* name, std::function<CControlUI*()> f) {
    // Registering a name again replaces its creator.
    creators_[name] = std::move(f);
  };
  reg("CControlUI", [] { return new CControlUI; });
  reg("CContainerUI", [] { return new CContainerUI; });
  reg("CVerticalLayoutUI", [] { return new CVerticalLayoutUI; });
  reg("CHorizontalLayoutUI", [] { return new CHorizontalLayoutUI; });
  reg("CTabLayoutUI", [] { return new CTabLayoutUI; });
  reg("CLabelUI", [] { return new CLabelUI; });
  reg("CTextUI", [] { return new CTextUI; });
  reg("CButtonUI", [] { return new CButtonUI; });
  reg("COptionUI", [] { return new COptionUI; });
  reg("CEditUI", [] { return new CEditUI; });
  reg("CRichEditUI", [] { return new CRichEditUI; });
  reg("CComboUI", [] { return new CComboUI; });
  reg("CListUI", [] { return new CListUI; });
  reg("CListLabelElementUI", [] { return new CListLabelElementUI; });
  reg("CListContainerElementUI", [] { return new CListContainerElementUI; });
  reg("CProgressUI", [] { return new CProgressUI; });
  reg("CSliderUI", [] { return new CSliderUI; });
  reg("CGifAnimUI", [] { return new CGifAnimUI; });
  reg("CMenuUI", [] { return new CMenuUI; });
  reg("CMenuElementUI", [] { return new CMenuElementUI; });
}

CControlFactory* CControlFactory::GetInstance() {
  // Made on first use, so classes can be registered from any point of the program's start without
  // depending on the order of initialisation.
  static CControlFactory factory;
  return &factory;
}

void CControlFactory::RegistControl(const std::string& className,
                                    std::function<CControlUI*()> create) {
  // An empty function is ignored, because calling it later in CreateControl would throw. A known
  // name is replaced, so a program can put its own class in place of a built-in one.
  if (create) creators_[className] = std::move(create);
}

CControlUI* CControlFactory::CreateControl(const std::string& className) const {
  auto it = creators_.find(className);
  // Each call makes a new control, which belongs to the caller.
  return it == creators_.end() ? nullptr : it->second();
}

CControlUI* CDialogBuilder::Create(const std::string& key, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
  error_.clear();
  XmlNode root;
  std::string path = res::Resolve(key);
  std::string why;
  if (!ParseXmlFile(path, root, &why)) {
    error_ = why;
    return nullptr;
  }
  return Build(root, callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, CControlUI* parent) {
  error_.clear();
  XmlNode root;
  if (!ParseXmlText(xml, root, &error_)) return nullptr;
  return Build(root, callback, manager, parent);
}

CControlUI* CDialogBuilder::Build(const XmlNode& root, IDialogBuilderCallback* callback,
                                  CPaintManagerUI* manager, CControlUI* parent) {
  // A root other than Window is itself the top control, and no window settings are read.
  const XmlNode* top = &root;
  CControlUI* control = nullptr;
  if (root.name == "Window") {
    if (manager) {
      for (const auto& [k, v] : root.attributes) {
        if (k == "size") {
          SIZE s = ParseSize(v);
          manager->SetInitSize(s.cx, s.cy);
        } else if (k == "caption") {
          manager->SetCaptionRect(ParseRect(v));
        } else if (k == "mininfo") {
          SIZE s = ParseSize(v);
          manager->SetMinInfo(s.cx, s.cy);
        } else if (k == "sizebox") {
          manager->SetSizeBox(ParseRect(v));
        } else if (k == "accessiblename") {
          // What a screen reader calls the window (in place of its window name).
          if (QWidget* host = manager->GetHostWidget())
            host->setAccessibleName(QString::fromStdString(v));
        }
      }
    }
    // From here null means "no control found yet": the first child that is neither Font nor Style
    // becomes the top control, and later ones are ignored.
    top = nullptr;
    for (const XmlNode& child : root.children) {
      if (child.name == "Font") {
        if (!manager) continue;
        // Starting from the default font keeps whatever the element leaves out. Its family also
        // stays second in the list, as the fallback when the named one is not installed.
        QFont font = CPaintManagerUI::GetDefaultFont();
        if (const std::string* name = child.Attribute("name"); name && !name->empty())
          font.setFamilies({QString::fromStdString(*name), font.family()});
        // Qt does not accept a pixel size of 0 or less, so a size of "0" becomes 1.
        if (const std::string* size = child.Attribute("size"))
          font.setPixelSize(std::max(1, ParseInt(*size)));
        if (const std::string* b = child.Attribute("bold")) font.setBold(ParseBool(*b));
        if (const std::string* i = child.Attribute("italic")) font.setItalic(ParseBool(*i));
        if (const std::string* u = child.Attribute("underline")) font.setUnderline(ParseBool(*u));
        const std::string* id = child.Attribute("id");
        const std::string* def = child.Attribute("default");
        // A font without an id is added under 0.
        manager->AddFont(id ? ParseInt(*id) : 0, font, def && ParseBool(*def));
      } else if (child.name == "Style") {
        const std::string* name = child.Attribute("name");
        const std::string* value = child.Attribute("value");
        if (manager && name && value) manager->AddStyle(*name, *value);
      } else if (!top) {
        top = &child;
      }
    }
    if (!top) {
      error_ = "the layout holds no control";
      return nullptr;
    }
  }
  // Runs after all children of the window were read, so a style may stand after the control that
  // uses it.
  control = Parse(*top, callback, manager);
  if (!control) {
    if (error_.empty()) error_ = "unknown element <" + top->name + ">";
    return nullptr;
  }
  if (parent) {
    // A parent that is not a container leaves the new tree unattached; it is still returned, and
    // the caller has to keep or delete it.
    if (auto* container = dynamic_cast<CContainerUI*>(parent->GetInterface("Container")))
      container->Add(control);
  }
  return control;
}

CControlUI* CDialogBuilder::Parse(const XmlNode& node, IDialogBuilderCallback* callback,
                                  CPaintManagerUI* manager) {
  CControlFactory* factory = CControlFactory::GetInstance();
  // For <Button> this tries "CButtonUI", then asks the callback for "Button", then tries a class
  // registered as plain "Button". A registered "C...UI" class therefore wins over the callback.
  CControlUI* control = factory->CreateControl("C" + node.name + "UI");
  if (!control && callback) control = callback->CreateCustomControl(node.name);
  if (!control) control = factory->CreateControl(node.name);
  if (!control) {
    std::fprintf(stderr, "ui: layout element <%s> is not a known control; skipped\n",
                 node.name.c_str());
    return nullptr;
  }
  // A style goes first so that the element's own attributes win.
  if (const std::string* style = node.Attribute("style"); style && manager)
    if (const std::string* list = manager->GetStyle(*style)) control->SetAttributeList(*list);
  for (const auto& [k, v] : node.attributes)
    if (k != "style") control->SetAttribute(k, v);
  // Null for a control that cannot hold children, which decides below what happens to them.
  auto* container = dynamic_cast<CContainerUI*>(control->GetInterface("Container"));
  for (const XmlNode& child : node.children) {
    CControlUI* c = Parse(child, callback, manager);
    // Skipping an unknown element drops everything nested in it too, since Parse returns before
    // reaching its children; its siblings are still built.
    if (!c) continue;
    // The child arrives with its own subtree complete. Without a container to take it nothing
    // would own it, so it is deleted.
    if (container)
      container->Add(c);
    else
      delete c;
  }
  return control;
}

}  // namespace ui
