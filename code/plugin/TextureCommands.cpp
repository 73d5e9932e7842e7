/*
 * Turns material parameters into the ordered protocol commands that fill or clear the material's
 * map slots. CreateTextureCommands chooses the texture and then one of two paths: AddTexturedMaps
 * builds maps from the texture and the other map names, while AddUntexturedMaps clears slots and
 * may add a noise bump. Both write through one CommandList, which holds the target material id,
 * supplies map ids and collects the commands. Order matters: a map item comes before the commands
 * that name its id, and outside a preview each id request draws on the shared counter.
 */
#include "plugin/TextureCommands.h"

#include "interface/ProtocolObjects.h"
#include "plugin/ItemIDs.h"
#include "plugin/MaterialBuilders.h"

#include <optional>

namespace KorvaneRubyExtension {

namespace {

using Vorel::Interface::Map;
using Vorel::Interface::SetMap;
using Vorel::Interface::SetParent;
using Vorel::Interface::Subclassable;

// The material's slots that exported maps go to.
enum Slot : std::uint32_t {
    DiffuseSlot = 0,
    SpecularColourSlot = 1,
    ReflectionColourSlot = 2,
    TransmissionSlot = 6,
    FilterColourSlot = 7,
    TransparencySlot = 22,
    CutoutSlot = 24,
    BumpSlot = 25,
    ReflectiveBumpSlot = 26,
};

// The preview scene keeps these ids free for the previewed material's maps.
enum PreviewMapID : std::uint32_t {
    PreviewFilterColour = 0xFFF6,
    PreviewNoiseBump = 0xFFF7,
    PreviewReflectiveBump = 0xFFF8,
    PreviewReflectionColour = 0xFFF9,
    PreviewTransmission = 0xFFFA,
    PreviewDiffuse = 0xFFFB,
    PreviewTransparency = 0xFFFC,
    PreviewCutout = 0xFFFD,
    PreviewBump = 0xFFFE,
    PreviewSpecularColour = 0xFFFF,
};

class CommandList {
public:
    CommandList(std::uint32_t materialId, bool isPreview)
        : materialId_(materialId), isPreview_(isPreview) {}

    // Call this once per map and use the result for that map. In a normal export previewId is
    // ignored and the call consumes an id, so adding, dropping or moving a call changes the ids
    // that later items receive.
    std::uint32_t MapID(PreviewMapID previewId) const {
        return isPreview_ ? previewId : TakeNextItemID();
    }

    void Bind(std::shared_ptr<Map> map, std::uint32_t slot, float amount) {
        // The id is read before the move, which leaves map empty. A map with id 40 bound to slot
        // 25 appends the map itself, SetParent(0, 40) and a SetMap carrying slot 25 and map 40.
        const std::uint32_t mapId = map->id;
        commands_.push_back(std::move(map));
        commands_.push_back(std::make_shared<SetParent>(0, mapId));
        AppendSetMap(slot, mapId, amount);
    }

    void Clear(std::uint32_t slot, float amount) { AppendSetMap(slot, std::nullopt, amount); }

    // Moves the commands out, so this is the last use of the list.
    std::vector<std::shared_ptr<Subclassable>> Take() { return std::move(commands_); }

private:
    void AppendSetMap(std::uint32_t slot, std::optional<std::uint32_t> mapId, float amount) {
        auto command = std::make_shared<SetMap>();
        command->nodeId = materialId_;
        command->slot = slot;
        command->mapId = mapId;
        command->amount = amount;
        commands_.push_back(std::move(command));
    }

    std::uint32_t materialId_;
    bool isPreview_;
    std::vector<std::shared_ptr<Subclassable>> commands_;
};

void AddTexturedMaps(const Utilities::Material_Utilities::Material_Instance_Parameters& p,
                     const std::wstring& texture, bool isPreview, CommandList& list) {
    const bool back = p.isBackFace;
    const bool projective = !isPreview;
    // The diffuse id is drawn even when the slot is only cleared.
    const std::uint32_t diffuseId = list.MapID(PreviewDiffuse);
    if (!p.ignore_diffuse_map)
        list.Bind(CreateTextureMap(texture, back, projective, diffuseId), DiffuseSlot, 1.0f);
    else
        list.Clear(DiffuseSlot, 1.0f);

    // A separate transparency map takes precedence over the texture's own alpha. The value passed
    // on is the inverse of opacity: 0.75 gives 0.25. When neither source exists, no command is
    // issued for the transparency and cutout slots.
    if (TextureHasAlpha(texture) || !p.transparency_map.empty()) {
        const bool separate = !p.transparency_map.empty();
        list.Bind(CreateTransparencyTextureMap(separate ? p.transparency_map : texture, back,
                                               1.0f - p.opacity, list.MapID(PreviewTransparency),
                                               separate),
                  TransparencySlot, 1.0f);
        // The cutout is made from the diffuse texture even when the transparency came from a
        // separate map.
        auto cutout = CreateDefaultTexture(texture, back, list.MapID(PreviewCutout));
        cutout->rgbSource = 1;
        cutout->output.rgbOffset = 0.1f;
        list.Bind(std::move(cutout), CutoutSlot, 1.0f);
    }
    // An amount of 0 still binds the map here; the amount goes to the slot without bumpMultiplier,
    // unlike the noise bump of an untextured material.
    if (!p.bump_map.empty())
        list.Bind(CreateDefaultTexture(p.bump_map, back, list.MapID(PreviewBump)), BumpSlot,
                  p.bump_amount);
    if (!p.specular_color_map.empty())
        list.Bind(
            CreateDefaultTexture(p.specular_color_map, back, list.MapID(PreviewSpecularColour)),
            SpecularColourSlot, 1.0f);
    if (p.transparency > 0 || p.opacity < 1) {
        auto transmission = CreateDefaultTexture(texture, back, list.MapID(PreviewTransmission));
        // With opacity 0.75 the offset is 0.25, or 0 when the flag is set. A material that gets
        // here through transparency alone, with opacity 1, has offset 0 either way.
        transmission->output.rgbOffset = p.is_tansparent_material ? 0.0f : 1.0f - p.opacity;
        transmission->output.clamp = true;
        list.Bind(std::move(transmission), TransmissionSlot, 1.0f);
    }
    if (!p.reflection_color_map.empty())
        list.Bind(
            CreateDefaultTexture(p.reflection_color_map, back, list.MapID(PreviewReflectionColour)),
            ReflectionColourSlot, 1.0f);
    if (!p.reflective_bump_map.empty())
        list.Bind(
            CreateDefaultTexture(p.reflective_bump_map, back, list.MapID(PreviewReflectiveBump)),
            ReflectiveBumpSlot, 1.0f);
    if (!p.filter_color_map.empty())
        list.Bind(
            CreateTextureMap(p.filter_color_map, back, projective, list.MapID(PreviewFilterColour)),
            FilterColourSlot, 1.0f);
}

// Gives each of the nine slots one outcome: eight are cleared, and the bump slot is either cleared
// or bound to a noise map. Only the transparency slot is cleared with amount 0 instead of 1.
void AddUntexturedMaps(const Utilities::Material_Utilities::Material_Instance_Parameters& p,
                       CommandList& list) {
    list.Clear(DiffuseSlot, 1.0f);
    list.Clear(TransparencySlot, 0.0f);
    for (const Slot slot : {CutoutSlot, SpecularColourSlot, TransmissionSlot, ReflectionColourSlot,
                            ReflectiveBumpSlot, FilterColourSlot})
        list.Clear(slot, 1.0f);
    // Returning before MapID means that a material without bump consumes no id from the shared
    // counter.
    if (p.bump_amount == 0) {
        list.Clear(BumpSlot, 1.0f);
        return;
    }
    auto noise = std::make_shared<Vorel::Interface::Maps::Noise>();
    noise->id = list.MapID(PreviewNoiseBump);
    noise->coordinates.mapChannel = p.isBackFace ? 1 : 0;
    noise->coordinates.blur = 0.5f;
    noise->colour1 = Vorel::Colour(0, 0, 0, 1);
    noise->colour2 = Vorel::Colour(1, 1, 1, 1);
    noise->size = p.bumpScale;
    noise->noiseType = p.bumpMethod;
    // Both factors scale the slot amount: a bump_amount of 0.5 with a bumpMultiplier of 2 binds
    // the noise at 1.
    list.Bind(std::move(noise), BumpSlot, p.bump_amount * p.bumpMultiplier);
}

} // namespace

// The two modes read the texture name from different fields, and diffuseOverrideFlag selects the
// untextured path even when a name is present. The parameters are taken by value, so forcing
// isBackFace for the preview does not reach the caller. The material is dereferenced only outside
// a preview.
std::vector<std::shared_ptr<Subclassable>>
CreateTextureCommands(Utilities::Material_Utilities::Material_Instance_Parameters parameters,
                      const std::shared_ptr<Vorel::Interface::Materials::Orn>& material,
                      bool isPreview) {
    const std::wstring texture = isPreview ? parameters.diffuse_map : parameters.diffuseFileName;
    CommandList list(isPreview ? PreviewMaterialID : material->id, isPreview);
    if (!texture.empty() && !parameters.diffuseOverrideFlag) {
        // The preview ball carries its texture coordinates on channel 1.
        if (isPreview)
            parameters.isBackFace = true;
        AddTexturedMaps(parameters, texture, isPreview, list);
    } else {
        AddUntexturedMaps(parameters, list);
    }
    return list.Take();
}

} // namespace KorvaneRubyExtension
