#include "updater/parvex_app.h"

int main(int argc, char** argv) { return parvex::RunParvex(argc, argv); }
