#pragma once

#include "DuvoPlatform/Media/MediaTransport.h"

#include <string>

namespace duvo::detail {

// For tests: posts an element error on the transport's pipeline bus, as an element of the
// pipeline that breaks would. Nothing after close.
void postPipelineError(MediaTransport& transport, const std::string& text);

// For tests: whether the transport's ICE agent would ask the network's router, through UPnP,
// to open a port towards this machine.
bool asksRoutersForPorts(MediaTransport& transport);

// For tests: from now on every `every`-th video packet that reaches the transport is lost
// before it is read, as a lossy network would lose it; 0 loses none.
void loseVideoPackets(MediaTransport& transport, int every);

}  // namespace duvo::detail
