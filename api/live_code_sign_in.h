// Signing in with a live code: the query that stores the meeting, then the code itself.
#pragma once
#include <string>

// The sign-in call ends by then, answered or not (a platform that trickles its answer
// holds nobody): the login window then says that the platform did not answer.
inline constexpr long kSignInDeadlineMs = 15000;

// Asks the platform for the meeting of `liveCode` (LiveCodeQuery) within the sign-in
// deadline and, when it is accepted, stores the code in `common.livecode`. False with the
// error text otherwise.
bool SignInWithLiveCode(const std::string& liveCode, std::string& error);

// The deadline of sign-ins from now on (tests shorten it); 0 gives back the default.
void SetSignInDeadline(long deadlineMs);
