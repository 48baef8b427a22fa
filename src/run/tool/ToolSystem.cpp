/*
 * Supplies the front end's system calls by forwarding to realSystemCalls().
 */
#include "run/tool/ToolSystem.h"

namespace aratio {

SystemCalls& toolSystemCalls() { return realSystemCalls(); }

}  // namespace aratio
