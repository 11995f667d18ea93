#include "app/sign_in.h"

bool SignIn(const std::string& firstArgument) { return true; }
