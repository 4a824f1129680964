/*
 * Keeps the viewer's list of paired hosts at one record per added certificate and fills in missing
 * accents. Both public functions build and return a new list, so the caller must store the result.
 * The accents in use are gathered by accentsOf and handed to MacAccent::assign.
 */
#include "DuvoKit/Pairing/TrustedHost.h"

#include "DuvoKit/Pairing/MacAccent.h"

#include <algorithm>
#include <numeric>

namespace duvo {
namespace {

std::vector<int> accentsOf(const std::vector<TrustedHost>& hosts) {
    std::vector<int> accents;
    for (const auto& host : hosts) {
        if (host.accent) accents.push_back(*host.accent);
    }
    return accents;
}

}  // namespace

std::vector<TrustedHost> TrustedHost::adding(const TrustedHost& host, const std::vector<TrustedHost>& list) {
    std::vector<TrustedHost> rest;
    std::copy_if(list.begin(), list.end(), std::back_inserter(rest),
                 [&](const TrustedHost& entry) { return entry.certificate != host.certificate; });
    // Searched in `list`, because `rest` no longer holds the host's earlier record.
    const auto earlier = std::find_if(list.begin(), list.end(),
                                      [&](const TrustedHost& entry) { return entry.certificate == host.certificate; });

    TrustedHost added = host;
    // A host that pairs again keeps its colour, even when another host took the same one since.
    if (!added.accent && earlier != list.end()) added.accent = earlier->accent;
    if (!added.accent) added.accent = MacAccent::assign(host.certificate, accentsOf(rest));
    rest.push_back(std::move(added));
    return rest;
}

std::vector<TrustedHost> TrustedHost::withAccents(std::vector<TrustedHost> list) {
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts positions instead of the hosts, so the list keeps its order: dates 30, 10, 20 give
    // positions 1, 2, 0. Equal dates go in list order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return list[a].paired < list[b].paired; });
    for (std::size_t position : order) {
        auto& entry = list[position];
        // Accents given earlier in this pass count as taken.
        if (!entry.accent) entry.accent = MacAccent::assign(entry.certificate, accentsOf(list));
    }
    return list;
}

}  // namespace duvo
