// The program: start-up, the message loop and shutdown, in their fixed order.
#pragma once

int RunBrivane(int argc, char** argv);
