// The launcher's entry, with the real platform, server and client wiring.
#include "app/entry.h"
#include "app/wiring.h"

int main(int argc, char** argv) { yd::launcherMain(argc, argv, yd::launcherWiring()); }
