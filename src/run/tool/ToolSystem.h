#pragma once
// The system calls the command-line tool runs on: the operating system's in
// the shipped tool (ToolSystem.cpp); a test program links its own definition
// to inject faults into whole runs.

#include "common/SystemCalls.h"

namespace aratio {

SystemCalls& toolSystemCalls();

}  // namespace aratio
