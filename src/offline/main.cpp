// cleavix-offline: removes the virus from a Windows volume mounted on Linux.
#include "offline/OfflineRun.h"

int main(int argc, char** argv) { return RunOffline(argc, argv); }
