#pragma once

#include "DuvoKit/Core/OneOf.h"

#include <optional>
#include <string>

namespace duvo {

// One Mac in the viewer's list: nearby, typed or paired, and where its link stands.
struct Mac {
    // A link in pairing mode is open; the code is none until the host revealed it.
    struct Pairing {
        std::optional<std::string> code;
        friend bool operator==(const Pairing&, const Pairing&) = default;
    };
    // The host cannot be used now; the text says why.
    struct Unavailable {
        std::string text;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    // A reconnecting link is being made or authenticated.
    struct Checking {
        friend bool operator==(const Checking&, const Checking&) = default;
    };
    // The host does not know this Mac, or pairing was declined, cancelled or forgotten;
    // nothing reconnects to it by itself.
    struct NotPaired {
        friend bool operator==(const NotPaired&, const NotPaired&) = default;
    };
    // The link is authenticated.
    struct Connected {
        friend bool operator==(const Connected&, const Connected&) = default;
    };
    struct State : OneOf<Pairing, Unavailable, Checking, NotPaired, Connected> {
        using OneOf::OneOf;
    };

    // The host id: the service name of a discovered host, the address as typed, or "preview".
    std::string id;
    std::string name;
    State state = Checking{};
    // The TXT key "model" the host publishes; none for typed addresses.
    std::optional<std::string> model;

    friend bool operator==(const Mac&, const Mac&) = default;
};

}  // namespace duvo
