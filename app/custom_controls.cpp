#include "app/custom_controls.h"

#include "dialogs/slider_ex.h"
#include "platform/ui/ui.h"

void RegisterCustomControls() {
  // The audio test's level meter, layout element "SliderEx".
  ui::CControlFactory::GetInstance()->RegistControl("CSliderExUI",
                                                    [] { return new ui::CSliderExUI(); });
}
