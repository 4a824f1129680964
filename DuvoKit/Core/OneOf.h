#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace duvo {

// A value that is exactly one of several cases, each a struct of its own: the shape of every
// message and event type. Made from any case; read with as<Case>() or is<Case>().
template <class... Cases>
struct OneOf {
    using Value = std::variant<Cases...>;
    Value value;

    OneOf() = default;
    template <class Case>
        requires std::is_constructible_v<Value, Case>
    OneOf(Case c) : value(std::move(c)) {}

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    friend bool operator==(const OneOf&, const OneOf&) = default;
};

// Overloaded lambdas for one std::visit over a OneOf's value, one lambda per case.
template <class... Handlers>
struct Cases : Handlers... {
    using Handlers::operator()...;
};
// Spelled out: clang before 17 deduces no template arguments of an aggregate by itself.
template <class... Handlers>
Cases(Handlers...) -> Cases<Handlers...>;

}  // namespace duvo
