#include "app/update_check.h"

bool RunUpdateCheck() { return false; }
