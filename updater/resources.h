// The built-in translation and style sheet (":/language/chinese", ":/qss/normal.qss").
#pragma once

namespace parvex {

// Registers the resources; they live in a static library, so a program must ask for them.
void LoadResources();

}  // namespace parvex
