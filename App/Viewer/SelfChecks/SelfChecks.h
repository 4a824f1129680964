#pragma once

#include <string>

namespace duvo::SelfChecks {

// Fills the go-live registry with the input, scroll and resize checks and the scripted input,
// each made for the window that went live.
void install();

// The help of the self-check options. They drive the window they open, clear the clipboard
// and close windows: they are for test runs only.
extern const char* const help;

}  // namespace duvo::SelfChecks
