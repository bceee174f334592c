// Standard output that could not be written (a full disk, a closed pipe) fails the program.
#pragma once

namespace common {

// From now on the program's end flushes and closes standard output; when that fails, or any
// earlier write failed, it says "PROGRAM: cannot write standard output: cause" on stderr and the
// exit status becomes 1. Call once at the start of main.
void checkOutputAtExit(const char* program);

// True once a write to standard output has failed; a program that writes until interrupted
// stops then.
bool outputFailed();

}  // namespace common
