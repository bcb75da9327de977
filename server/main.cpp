// lumivo-fleetrun: the batch correction server. Everything lives in the shell's classes.

#include "shell/FleetrunMain.h"

int main(int argc, char* argv[]) { return fleetrun::run(argc, argv); }
