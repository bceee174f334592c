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
// Why the HEX reader refuses the file ("FILE: line N is not a HEX record", "cannot open FILE:
// …"), for commands whose export answered only with a code; empty when it reads.
std::string explainHexFile(const std::string& path, bool extended);
int runInstallBoard(const Arguments& args);
int runUdevRule(const Arguments& args);

// The USB ID list in effect and each ID with where it came from, for list --verbose.
void printUsbIdLists();

}  // namespace bridgelink_tool
