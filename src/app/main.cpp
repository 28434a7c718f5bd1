// The launcher's entry, with the real platform, server and client wiring.
#include "app/entry.h"
#include "app/wiring.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  yd::restrictLibrarySearch();
  yd::launcherMain(argc, argv, yd::launcherWiring());
}
