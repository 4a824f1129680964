#pragma once

#include <string>
#include <vector>

namespace duvo {

// "--mic-probe NAME": records two seconds from the first input whose name holds NAME through
// the sound packets a microphone sender makes, and logs how many bytes that gave. Support
// staff use it to tell a silent device from a broken path.
namespace MicProbe {

struct Input {
    std::string name;  // as the sound settings show it
    std::string uid;   // the sound server's own name for it
};

// The input devices in the sound server's order; monitors of outputs are no inputs.
std::vector<Input> inputs();

// The probe; gives the process's exit status: 0 after a run, 1 when no input matches, 2 when
// the recording could not start.
int run(const std::string& wanted);

}  // namespace MicProbe

}  // namespace duvo
