// Brivane as it is built, but trusting the development update key that the platform
// simulator signs with.
#include "app/startup.h"
#include "platform/updatelib/check_update.h"
#include "tools/platform-sim/update_test_key.h"

int main(int argc, char** argv) {
  updatelib::TrustUpdateKey(kUpdateTestPublicKey);
  return RunBrivane(argc, argv);
}
