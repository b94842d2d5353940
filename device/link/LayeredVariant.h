#pragma once
// The device link's updates and commands are variants of one variant per
// layer, whose alternatives are the layer's kinds (DeviceUpdate.h,
// DeviceCommand.h). What works on both: the name of the kind held, a look
// for one kind, and the visitor made of lambdas.
#include <QString>

#include <type_traits>
#include <variant>

// True when the layer's variant has the kind among its alternatives.
template <typename Kind, typename... Kinds>
constexpr bool LayerHolds(std::variant<Kinds...>*)
{
    return (std::is_same_v<Kind, Kinds> || ...);
}

// The name of the kind an update or a command holds ("GetDeviceInfo", ...).
template <typename... Layers>
QString LayeredKindName(const std::variant<Layers...>& item)
{
    return std::visit(
        [](const auto& layer) {
            return std::visit([](const auto& kind) { return QString::fromLatin1(std::decay_t<decltype(kind)>::Name); },
                              layer);
        },
        item);
}

// The kind `Kind` an update or a command holds, or nullptr when it holds
// another.
template <typename Kind, typename... Layers>
const Kind* LayeredKindIf(const std::variant<Layers...>& item)
{
    const Kind* found = nullptr;
    const auto look = [&]<typename Layer>(const Layer*) {
        if constexpr (LayerHolds<Kind>(static_cast<Layer*>(nullptr))) {
            if (const Layer* layer = std::get_if<Layer>(&item))
                found = std::get_if<Kind>(layer);
        }
    };
    (look(static_cast<const Layers*>(nullptr)), ...);
    return found;
}

// One visitor from several lambdas: std::visit(Overloaded{...}, update).
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;
