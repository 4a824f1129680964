/*
 * Admits a pairing attempt by handing the gate's own list to grantWithin.
 */
#include "DuvoKit/PairingGate.h"

#include "DuvoKit/WindowedLimit.h"

namespace duvo {

bool PairingGate::admit(double now) {
    return grantWithin(attempts, now, limit, window);
}

}  // namespace duvo
