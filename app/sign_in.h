// Start-up sign-in: the live code from the command line, else the login window.
#pragma once
#include <string>

// `firstArgument` is the first command-line argument after the program path ("" when
// none). False when the speaker closed the login window: the program then ends.
bool SignIn(const std::string& firstArgument);
