// cleavix-logs: summarises the logs of a fleet of machines.
#include "logs/LogsRun.h"

int main(int argc, char** argv) { return RunLogs(argc, argv); }
