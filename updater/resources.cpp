/*
 * Registers the parvex resources once, through a function-local static that later calls skip.
 */
#include "updater/resources.h"

#include <QtCore/QDir>

// Q_INIT_RESOURCE must not be used inside a namespace, hence this global helper.
static void InitParvexResources() { Q_INIT_RESOURCE(parvex); }

namespace parvex {

void LoadResources() {
  static const bool done = (InitParvexResources(), true);
  (void)done;
}

}  // namespace parvex
