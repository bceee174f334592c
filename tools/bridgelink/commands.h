// The subcommands of the bridgelink tool.
#pragma once

#include "command_line.h"

namespace bridgelink_tool {

int runList(const Arguments& args);
int runVendor(const Arguments& args);
int runPipes(const Arguments& args);
int runLoad(const Arguments& args);
int runFpga(const Arguments& args);
int runBulkWrite(const Arguments& args);
int runBulkRead(const Arguments& args);
int runHex(const Arguments& args);
int runInstallBoard(const Arguments& args);
int runUdevRule(const Arguments& args);

// The USB ID list in effect and each ID with where it came from, for list --verbose.
void printUsbIdLists();

}  // namespace bridgelink_tool
