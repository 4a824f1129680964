#pragma once

namespace duvo::FirstRun {

// The welcome window shows once, and only while no Mac is paired.
bool shouldShow(bool alreadyShown, int pairedMacs);

}  // namespace duvo::FirstRun
