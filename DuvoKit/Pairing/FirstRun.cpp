/*
 * Decides on the welcome window from its two arguments alone.
 */
#include "DuvoKit/Pairing/FirstRun.h"

namespace duvo::FirstRun {

bool shouldShow(bool alreadyShown, int pairedMacs) {
    return !alreadyShown && pairedMacs == 0;
}

}  // namespace duvo::FirstRun
