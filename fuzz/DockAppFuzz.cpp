// "duvo-app" URLs, which any local program can open: what parses is a request that the URL
// writer writes again, and that reads back the same.
#include "DuvoKit/Companions/DockApp.h"

#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duvo;
    const auto request = DockApp::parse(fuzz::text(data, size));
    if (!request) return 0;
    const auto url = DockApp::openURL(request->app, request->host, DockApp::helperID(request->app, request->host));
    fuzz::require(url.has_value(), "a parsed request has no URL");
    fuzz::require(DockApp::parse(*url) == request, "the written URL reads back another request");
    DockApp::label(request->app, request->host);
    return 0;
}
