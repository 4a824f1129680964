/*
 * Builds the link test's filler, a new string on every call.
 */
#include "DuvoKit/Link/LinkTest.h"

namespace duvo::LinkTest {

std::string filler() { return std::string(fillerBytes, 't'); }

}  // namespace duvo::LinkTest
