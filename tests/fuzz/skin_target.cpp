// The skin loader on arbitrary XML: the first byte picks what the rest is read as.
//   0  a layout, built into a control tree of a 400 x 300 window, laid out and drawn
//   1  a resource index "res.xml", then every key of the program resolved through it
//   2  an attribute list given to one control of each class
// Checks that a refused layout says why and that no read crashes, hangs or leaks.
#include <QApplication>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/ui/builder.h"
#include "platform/ui/control.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/resources.h"
#include "platform/ui/xml.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string g_folder;

void Check(bool ok, const char* what) {
  if (!ok) fuzzsupport::Fault("skin", what);
}

void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) fuzzsupport::Fault("skin", "Qt: " + text.toStdString());
}

void BuildLayout(const std::string& text) {
  QWidget host;
  host.resize(400, 300);
  {
    ui::CPaintManagerUI pm;
    pm.Init(nullptr, &host, nullptr);
    ui::CDialogBuilder builder;
    ui::CControlUI* root = builder.CreateFromText(text, nullptr, &pm);
    if (!root) {
      Check(!builder.GetLastError().empty(), "a refused layout without a reason");
    } else {
      pm.AttachDialog(root);
      pm.UpdateLayout();
      (void)host.grab();
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, 0);
}

void ReadIndex(const std::string& text) {
  std::ofstream(g_folder + "/res.xml", std::ios::binary | std::ios::trunc) << text;
  const std::string skin = ui::CPaintManagerUI::GetResourcePath();
  ui::CPaintManagerUI::SetResourcePath(g_folder);
  ui::CPaintManagerUI::LoadResourceIndex("res.xml");
  for (const char* key : {"XML_LoginWindow", "XML_MainFrame", "XML_EnvironmentWindow", "Menu.xml"})
    Check(!ui::res::Resolve(key).empty(), "a key resolved to nothing");
  ui::res::ClearIndex();
  ui::CPaintManagerUI::SetResourcePath(skin);
}

void SetAttributes(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  ui::ParseAttributeList(list, pairs);
  for (const char* cls :
       {"Control", "VerticalLayout", "HorizontalLayout", "TabLayout", "Label", "Text", "Button",
        "Option", "Edit", "RichEdit", "Combo", "List", "Progress", "Slider", "GifAnim"}) {
    ui::CControlUI* c =
        ui::CControlFactory::GetInstance()->CreateControl(std::string("C") + cls + "UI");
    Check(c != nullptr, "a toolkit class is not registered");
    c->SetAttributeList(list);
    delete c;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static int argc = 1;
  static char name[] = "fuzz_skin";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  g_folder = fuzzsupport::EnterPrivateFolder("skin");
  qInstallMessageHandler(QuietQt);
  ui::CPaintManagerUI::SetInstance(argc, argv);
  ui::CPaintManagerUI::SetResourcePath(std::string(BRV_SOURCE_DIR) + "/skin");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: BuildLayout(text); break;
    case 1: ReadIndex(text); break;
    default: SetAttributes(text); break;
  }
  return 0;
}
