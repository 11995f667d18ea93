// Controls of the program that layouts may name, registered before the first layout.
#pragma once

void RegisterCustomControls();
