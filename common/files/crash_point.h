// Named places between two durable steps of the installer, where a stop (a power cut, a kill)
// must leave the user's data whole. A test build ends the program at one of them to prove it;
// every other build has no hook and passes straight through.
#pragma once

#include <string_view>

namespace qd {

// Called with the place's name and what it concerns (a file's name, a folder's), or nothing.
using CrashHook = void (*)(std::string_view point, std::string_view subject);

// Only a test build's entry point installs a hook.
void setCrashHook(CrashHook hook);

void crashPoint(std::string_view point, std::string_view subject = {});

}  // namespace qd
