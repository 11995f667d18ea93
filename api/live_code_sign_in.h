// Signing in with a live code: the query that stores the meeting, then the code itself.
#pragma once
#include <string>

// Asks the platform for the meeting of `liveCode` (LiveCodeQuery) and, when it is
// accepted, stores the code in `common.livecode`. False with the error text otherwise.
bool SignInWithLiveCode(const std::string& liveCode, std::string& error);
