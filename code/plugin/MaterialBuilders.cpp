/*
 * Translates the plugin's material settings into the interface's material and texture objects. One
 * builder converts a full parameter set, turning glossiness into roughness, opacity into
 * transparency and degrees into radians; another makes a plain white material that needs no
 * parameters. The texture builders all start from CreateDefaultTexture and change only what their
 * use requires. Each builder returns a new object and sends nothing, so the caller may still
 * adjust the result.
 */
#include "plugin/MaterialBuilders.h"

#include "core/Pi.h"
#include "plugin/MaterialInstanceParameters.h"

#include <algorithm>

namespace KorvaneRubyExtension {

namespace {

// Keeps 1 - value above zero: the spread and the anisotropy factors divide by it.
float LimitBelowOne(float value) {
    // Only the upper end is limited: 1 becomes 0.99999, and smaller values, negative ones
    // included, pass unchanged.
    return std::min(value, 0.99999f);
}

// Only ASCII letters fold: the C library's tolower of a wide character beyond 255 is undefined.
wchar_t FoldAsciiLetter(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

} // namespace

std::shared_ptr<Vorel::Interface::Materials::Orn>
CreateOrnMaterialCommand(const Utilities::Material_Utilities::Material_Instance_Parameters& p) {
    auto material = std::make_shared<Vorel::Interface::Materials::Orn>();
    Vorel::Interface::Materials::Orn& m = *material;
    m.id = p.itemID;
    m.castsShadows = p.casts_shadows;
    m.diffuseColour = p.colour;
    m.specularColour = p.specular_color;
    m.reflectionColour = p.reflection_color;
    m.lacquerColour = p.lacquer_color;
    m.transmissionColour = p.transmission_color;
    m.filterColour = p.filter_color;
    // Without the flag the falloff colour keeps the default that Orn gives it, and p.falloff_color
    // is ignored.
    if (p.falloff_to_color)
        m.falloffColour = p.falloff_color;
    m.specularIndex = p.specular_index;
    m.ior = p.ior;
    m.customReflectivity = p.custom_reflectivity;
    m.facingReflectivity = p.facing_reflectivity;
    m.glancingReflectivity = p.glancing_reflectivity;
    m.reflectivity = p.reflectivity;
    // Glossiness runs opposite to roughness: 0.9 gives about 0.1, and a full 1 still leaves about
    // 0.00001, not zero.
    m.specularRoughness = 1.0f - LimitBelowOne(p.specular_glossiness);
    // The two spreads move apart by the same factor, so their product stays 25. An amount of 0
    // gives 5 and 5; an amount of 0.5 gives 10 and 2.5.
    const float anisotropy = 1.0f - LimitBelowOne(p.anisotropy_amount);
    m.anisotropyU = 5.0f / anisotropy;
    m.anisotropyV = 5.0f * anisotropy;
    m.reflectionGlossiness = p.reflection_glossiness;
    m.roughness = p.roughness;
    m.anisotropyRotation = p.anisotropy_rotation * Vorel::Pi / 180.0f;
    m.lacquerThickness = p.lacquer_thickness;
    // A value of -1 or less means that no falloff was chosen, and the member keeps its default.
    if (p.reflection_falloff > -1.0f)
        m.reflectionFalloff = p.reflection_falloff;
    m.reflectionCutoff = p.reflection_cutoff;
    m.refractionCutoff = p.refraction_cutoff;
    m.glossySamples = static_cast<std::uint32_t>(p.glossy_samples);
    m.volumeRange = p.volume_range;
    m.colourTemperature = p.color_temperature;
    m.luminance = p.luminance;
    m.ambientOcclusion = p.ambient_occlusion;
    // Switching ambient occlusion off also forces the sample count to 0, although the distance and
    // the factor are still copied.
    m.aoSamples = p.ambient_occlusion ? static_cast<std::uint32_t>(p.ao_number_of_samples) : 0;
    m.aoMaxDistance = p.ao_max_distance;
    m.aoFactor = p.ao_factor;
    // Both depths are cut to eight bits, so they have to lie between 0 and 255; 256 would arrive
    // as 0.
    m.reflectionMaxDepth = static_cast<std::uint8_t>(p.reflection_max_raydepth);
    m.refractionMaxDepth = static_cast<std::uint8_t>(p.refraction_max_raydepth);
    // Opacity and transparency add up to 1, so an opacity of 0.25 gives 0.75.
    m.transparency = 1.0f - p.opacity;
    m.thinWall = p.thin_wall;
    m.visibleInReflections = p.visible_in_reflections;
    return material;
}

std::shared_ptr<Vorel::Interface::Materials::Orn> CreateDefaultMaterial(std::uint32_t itemId) {
    auto material = std::make_shared<Vorel::Interface::Materials::Orn>();
    material->id = itemId;
    material->diffuseColour = Vorel::Colour(1, 1, 1, 1);
    material->reflectionColour = Vorel::Colour(1, 1, 1, 1);
    material->specularIndex = 1;
    material->specularRoughness = 0.1f;
    material->reflectivity = 0;
    material->reflectionGlossiness = 0;
    material->glossySamples = 1;
    material->ior = 1;
    material->transparency = 0;
    return material;
}

std::shared_ptr<Vorel::Interface::Maps::Texture2D>
CreateDefaultTexture(std::wstring fileName, bool isBackFace, const std::uint32_t& itemId) {
    auto texture = std::make_shared<Vorel::Interface::Maps::Texture2D>();
    texture->filePath = std::move(fileName);
    // Back faces read their texture coordinates from channel 1 and front faces from channel 0, so
    // the mesh has to supply its coordinates in the same arrangement.
    texture->coordinates.mapChannel = isBackFace ? 1 : 0;
    texture->id = itemId;
    texture->coordinates.tileU = true;
    texture->coordinates.tileV = true;
    texture->coordinates.scaleU = 1;
    texture->coordinates.scaleV = 1;
    texture->coordinates.scaleW = 1;
    texture->alphaSource = 2;
    texture->coordinates.blur = 0.5f;
    return texture;
}

std::shared_ptr<Vorel::Interface::Maps::Texture2D>
CreateTextureMap(std::wstring fileName, bool isBackFace, bool isProjective, std::uint32_t itemId) {
    auto texture = CreateDefaultTexture(std::move(fileName), isBackFace, itemId);
    if (isProjective)
        texture->coordinates.uvwSource = 4;
    return texture;
}

std::shared_ptr<Vorel::Interface::Maps::Texture2D>
CreateTransparencyTextureMap(std::wstring fileName, bool isBackFace, float amount,
                             std::uint32_t itemId, bool isSeparateMap) {
    auto texture = CreateDefaultTexture(std::move(fileName), isBackFace, itemId);
    // A separate map is taken as it is, with an amount of 0.3 stored as 0.3. For the colour
    // texture the offset changes sign along with the inversion, so the same 0.3 is stored as -0.3.
    if (!isSeparateMap) {
        // The colour texture's alpha is an opacity: read it as grey and invert it.
        texture->rgbSource = 1;
        texture->alphaSource = 2;
        texture->output.invert = true;
        amount = -amount;
    }
    texture->output.rgbOffset = amount;
    // An offset can carry a value out of range, 0.9 + 0.3 = 1.2 for instance, so clamping is
    // switched on with it.
    texture->output.clamp = true;
    return texture;
}

// The answer comes from the name alone; the file is never opened. "a.JPG" gives false, while
// "a.png" and also "a.jpeg" give true. The name is taken by value, so folding its case leaves the
// caller's string as it was.
bool TextureHasAlpha(std::wstring fileName) {
    if (fileName.empty())
        return false;
    std::transform(fileName.begin(), fileName.end(), fileName.begin(), FoldAsciiLetter);
    const std::wstring jpg = L".jpg";
    // The length test must come first: for a name of three characters the unsigned subtraction
    // would wrap round, and compare would throw out_of_range.
    const bool isJpg = fileName.size() >= jpg.size() &&
                       fileName.compare(fileName.size() - jpg.size(), jpg.size(), jpg) == 0;
    return !isJpg;
}

} // namespace KorvaneRubyExtension
