/*
 * Gives every protocol type a number at compile time and maps both ways between type and number.
 * Three lists, joined in the order items, commands, maps, form one sequence: SubclassCode finds a
 * type's position in it, and SubclassAt walks it to the type at a position. The forward
 * declarations are enough for this, since nothing here needs a complete type, so the header stays
 * free of the classes' own headers.
 */
#pragma once

#include <cstddef>
#include <type_traits>

// The closed list of protocol types. A type's code is its position in the list, so the order
// below is the wire protocol: inserting, removing or moving a type renumbers every type behind it
// on both sides of the connection.

namespace Vorel::Interface {

// Code 0: never a valid object; reading it is a desync.
struct InvalidSubclass {};

// The order of these declarations has no effect on the codes; only the order inside the three
// TypeLists below counts.
class PolygonMesh;
class Plane;
class Group;
class Camera;
class PointLight;
class SpotLight;
class DirectionalLight;
class SkyLight;
class PortalLight;
class ExcludeHeader;

namespace Materials {
class Orn;
class MultiSub;
class Composite;
class DoubleSided;
class BlendMat;
class MatteShadow;
class Chalk;
} // namespace Materials

class ReservedCommand;
class ClearScene;
class Filter;
class SetParent;
class SetName;
class SetMap;
class SetTransform;
class SetAttributes;
class SetActiveCamera;
class GlobalLightAttributes;
class GlobalBackgroundAttributes;
class ExposureControl;
class DeleteNode;
class Commit;
class UpdateProgress;
class EndOfData;
class ImageOptions;
class ElementOptions;
class GIOptions;
class OcclusionOptions;
class TraceOptions;
class ColourOptions;
class SaveImageAs;
class StartFirstImageTimer;
class StartFinalImageTimer;
class PurgeTextureCacheFile;
class CancelRender;
class MaterialOverride;

namespace Maps {
class Checker;
class Texture2D;
class Noise;
// Distinct from Materials::Composite: that one has code 13, this one 49, so the lists must name
// both with their namespace.
class Composite;
class RgbMultiply;
class Mix;
class Mask;
class Exponential;
class GradientRamp;
class Swirl;
class Marble;
class PerlinMarble;
class Tile;
class Constant;
class ColourCorrectionMap;
class Sky;
class SketchUpBackground;
} // namespace Maps

template <class... Types> struct TypeList { static constexpr int size = int(sizeof...(Types)); };

template <class... Lists> struct JoinLists;
// Takes exactly three lists and keeps their order, so the commands start at 18, behind the 18
// items, and the maps at 46, which is 18 + 28.
template <class... A, class... B, class... C>
struct JoinLists<TypeList<A...>, TypeList<B...>, TypeList<C...>> {
    using type = TypeList<A..., B..., C...>;
};

using ItemTypes =
    TypeList<InvalidSubclass, PolygonMesh, Plane, Group, Camera, PointLight, SpotLight,
             DirectionalLight, SkyLight, PortalLight, ExcludeHeader, Materials::Orn,
             Materials::MultiSub, Materials::Composite, Materials::DoubleSided, Materials::BlendMat,
             Materials::MatteShadow, Materials::Chalk>;

using CommandTypes =
    TypeList<ReservedCommand, ClearScene, Filter, SetParent, SetName, SetMap, SetTransform,
             SetAttributes, SetActiveCamera, GlobalLightAttributes, GlobalBackgroundAttributes,
             ExposureControl, DeleteNode, Commit, UpdateProgress, EndOfData, ImageOptions,
             ElementOptions, GIOptions, OcclusionOptions, TraceOptions, ColourOptions, SaveImageAs,
             StartFirstImageTimer, StartFinalImageTimer, PurgeTextureCacheFile, CancelRender,
             MaterialOverride>;

using MapTypes =
    TypeList<Maps::Checker, Maps::Texture2D, Maps::Noise, Maps::Composite, Maps::RgbMultiply,
             Maps::Mix, Maps::Mask, Maps::Exponential, Maps::GradientRamp, Maps::Swirl,
             Maps::Marble, Maps::PerlinMarble, Maps::Tile, Maps::Constant,
             Maps::ColourCorrectionMap, Maps::Sky, Maps::SketchUpBackground>;

using ProtocolTypes = JoinLists<ItemTypes, CommandTypes, MapTypes>::type;

// Catches a type added to or dropped from a list, but not two types swapped within one, which
// changes codes while the sizes stay the same.
static_assert(ItemTypes::size == 18 && CommandTypes::size == 28 && MapTypes::size == 17,
              "the three lists are part of the wire protocol");

// Codes run from 0 (the placeholder) to SubclassCount - 1.
constexpr int SubclassCount = ProtocolTypes::size;

namespace Subclassable_Detail {

template <class T, class List> struct CodeOfImpl;
template <class T, class... Types> struct CodeOfImpl<T, TypeList<Types...>> {
    // Compares T with every entry and returns the first match, so a type listed twice would get
    // its lower position. For Plane the third entry matches, giving 2.
    static constexpr int Find() {
        constexpr bool matches[] = {std::is_same_v<T, Types>...};
        for (int i = 0; i < int(sizeof...(Types)); ++i)
            if (matches[i])
                return i;
        // Turns into a compile error through the assertion below, so -1 never serves as a code.
        return -1;
    }
    static constexpr int value = Find();
    static_assert(value >= 0, "not a protocol type");
};

// Left undefined, so a code outside the list fails to compile once the recursion runs out of
// types.
template <int Code, class List> struct TypeAtImpl;
template <class First, class... Rest> struct TypeAtImpl<0, TypeList<First, Rest...>> {
    using type = First;
};
// Drops the first type and lowers the code by one until the specialization for 0 takes over: code
// 3 sheds InvalidSubclass, PolygonMesh and Plane, then yields Group.
template <int Code, class First, class... Rest> struct TypeAtImpl<Code, TypeList<First, Rest...>> {
    using type = typename TypeAtImpl<Code - 1, TypeList<Rest...>>::type;
};

} // namespace Subclassable_Detail

// Works on incomplete types, so a class can ask for its own code while being defined.
template <class T>
constexpr int SubclassCode = Subclassable_Detail::CodeOfImpl<T, ProtocolTypes>::value;

// The inverse of SubclassCode, for codes 0 to 62.
template <int Code>
using SubclassAt = typename Subclassable_Detail::TypeAtImpl<Code, ProtocolTypes>::type;

} // namespace Vorel::Interface
