#include "app/custom_controls.h"

#include "platform/ui/ui.h"

void RegisterCustomControls() {
  // The audio test's slider; a plain slider until the audio test window brings its own.
  ui::CControlFactory::GetInstance()->RegistControl("CSliderExUI",
                                                    [] { return new ui::CSliderUI(); });
}
