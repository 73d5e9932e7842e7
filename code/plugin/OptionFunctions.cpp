/*
 * Turns the script's render options, lights and default material into commands, one command per
 * call. The usual path is a converter that reads the Ruby object inside RunModuleFunction, then
 * Send, which wraps the result and passes it to the global exporter; SendLight is that path with
 * the converter as a parameter. The input gamma is the exception: it sends nothing and changes
 * state that later colour conversions use, so a script must set it before the colours it is meant
 * for are read.
 */
#include "plugin/ExporterFunctions.h"

#include "interface/Lights.h"
#include "interface/commands/RenderOptions.h"
#include "interface/commands/SceneCommands.h"
#include "plugin/LightConversions.h"
#include "plugin/MaterialBuilders.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyExporterTemplate.h"
#include "plugin/SendErrors.h"

#include <cfloat>
#include <cmath>

namespace KorvaneRubyExtension {

namespace {

// T is deduced from the argument, so the command has exactly the type the caller passes and not a
// base of it. The object is taken by value and moved into shared ownership, so the caller's local
// may go away. The exporter global must be set by then.
template <class T> void Send(const char* message, T object) {
    auto command = std::make_shared<T>(std::move(object));
    SendOrRaise(message, [&] { DO4RE::gRubyExporter->SendCommand(command); });
}

VALUE method_KorvaneSetGammaSettings(VALUE, VALUE settings) {
    return RunModuleFunction("KorvaneSetGammaSettings", [settings] {
        const Utilities::GammaCorrection_Parameters p =
            Utilities::Get_GammaCorrection_Parameters(settings);
        Vorel::Interface::ColourOptions options;
        // Fixed here, not chosen by the script. The bitmap input gamma below goes to the renderer;
        // the gamma for colours converted in this process is set by KorvaneSetInputGamma.
        options.correctionType = Vorel::Interface::ColourOptions::GammaCorrection;
        options.deviceGamma = p.displayGamma;
        options.bitmapInputGamma = p.inputGamma;
        options.bitmapOutputGamma = p.outputGamma;
        Send("KorvaneSetGammaCorrection error", options);
        return Qnil;
    });
}

VALUE method_KorvaneSetGIOptions(VALUE, VALUE settings) {
    return RunModuleFunction("KorvaneSetGIOptions", [settings] {
        const Utilities::GI_Parameters p = Utilities::Get_GI_Parameters(settings);
        Vorel::Interface::GIOptions options;
        options.useGI = p.enabled;
        // Off whatever the settings hold; the other fields come from the script.
        options.interactiveGI = false;
        options.photonsToUse = p.numberOfPhotons;
        options.photonPaths = p.numberOfPhotonPaths;
        options.giSubsampling = p.giSubsampling;
        options.geometryTermClamping = p.giClamping;
        Send("KorvaneSetGIOptions error", options);
        return Qnil;
    });
}

VALUE method_KorvaneSetExposureControlSettings(VALUE, VALUE settings) {
    return RunModuleFunction("KorvaneSetExposureControlSettings", [settings] {
        const Utilities::ExposureControl_Parameters p =
            Utilities::Get_ExposureControl_Parameters(settings);
        Vorel::Interface::ExposureControl exposure;
        exposure.enabled = p.toneMappingOn;
        exposure.exposureOffset = p.exposureOffset;
        // This field and the next take numbers, so the script's flags become 1 or 0 and no other
        // code is sent from here.
        exposure.toneMapBackground = p.toneMapBackground ? 1 : 0;
        exposure.automaticExposureType = p.automaticExposure ? 1 : 0;
        exposure.toneMapper = p.toneMapper;
        exposure.middleGrey = p.middleGrey;
        exposure.saturation = p.saturation;
        exposure.contrast = p.contrast;
        Send("KorvaneSetExposureControl error", exposure);
        return Qnil;
    });
}

VALUE method_KorvaneSetTraceOptions(VALUE, VALUE settings) {
    return RunModuleFunction("KorvaneSetTraceOptions", [settings] {
        // The conversion is an argument, so it finishes before Send starts. An error in it arises
        // outside SendOrRaise and does not come under the message given here.
        Send("KorvaneSetTraceOptions error", Utilities::KVTraceOptionsToVorelTraceOptions(settings));
        return Qnil;
    });
}

// NaN would make every colour read afterwards NaN, a value beyond the float range would become
// infinite, and a gamma of 0 or below turns a black component into an infinite one: all are
// refused.
VALUE method_KorvaneSetInputGamma(VALUE, VALUE value) {
    return RunModuleFunction("KorvaneSetInputGamma", [value] {
        // rb_num2dbl raises for nil or a String, hence Protect. The check below is written as a
        // negation so that NaN, for which each comparison is false, is refused. 1e39 fails the
        // first half and is not narrowed at all; 1e-60 passes it but narrows to 0 and fails the
        // second; 2.2 passes both.
        const double gamma = Protect([value] { return rb_num2dbl(value); });
        // Compared after narrowing too: a double below the smallest float would become 0.
        if (!(gamma <= FLT_MAX && static_cast<float>(gamma) > 0.0f))
            throw RubyError("RangeError", "input gamma " + std::to_string(gamma) +
                                              " is not a number above 0 in the float range");
        // Reached only by an accepted value, so a refused one leaves the previous gamma in force.
        // Colours converted earlier keep the gamma they were read with.
        Utilities::SetInputGamma(static_cast<float>(gamma));
        return Qnil;
    });
}

// Convert is any callable that takes the Ruby light and returns a command object by value; its
// return type decides what Send allocates.
template <class Convert>
VALUE SendLight(const char* functionName, const char* message, VALUE light, Convert convert) {
    // The lambda copies the two text pointers and not the texts; the callers pass string literals,
    // which last for the whole program.
    return RunModuleFunction(functionName, [=] {
        Send(message, convert(light));
        return Qnil;
    });
}

// A new kind of light needs a converter, a wrapper like this one and a line in
// DefineOptionFunctions.
VALUE method_KorvaneSendPointLight(VALUE, VALUE light) {
    return SendLight("KorvaneSendPointLight", "KorvaneSendPointLight error", light,
                     Utilities::KVPointLightToVorelPointLight);
}

VALUE method_KorvaneSendSpotLight(VALUE, VALUE light) {
    return SendLight("KorvaneSendSpotLight", "KorvaneSendSpotLight error", light,
                     Utilities::KVSpotLightToVorelSpotLight);
}

VALUE method_KorvaneSendIESLight(VALUE, VALUE light) {
    return SendLight("KorvaneSendIESLight", "KorvaneSendIESLight error", light,
                     Utilities::KVIESLightToVorelIESLight);
}

VALUE method_KorvaneSendAreaLight(VALUE, VALUE light) {
    return SendLight("KorvaneSendAreaLight", "KorvaneSendAreaLight error", light,
                     Utilities::KVAreaLightToVorelAreaLight);
}

// A portal takes the same route as the lights; only the converter differs.
VALUE method_KorvaneSendLightPortal(VALUE, VALUE light) {
    return SendLight("KorvaneSendLightPortal", "KorvaneSendLightPortal error", light,
                     Utilities::KVPortalToVorelPortal);
}

VALUE method_KorvaneSendDefaultMaterial(VALUE, VALUE object) {
    return RunModuleFunction("KorvaneSendDefaultMaterial", [object] {
        // Read and converted ahead of the send, so a bad id raises its own error and nothing goes
        // out.
        const std::uint32_t id =
            Utilities::KVItemIDToVorelItemID(InstanceVariable(object, "@itemID"));
        const auto material = CreateDefaultMaterial(id);
        // The builder already returns a shared pointer, so this calls SendOrRaise directly; Send
        // would wrap the pointer in a second one. Only the material is sent, with no parent set,
        // unlike the senders in MaterialSenders.h.
        SendOrRaise("Send default material error",
                    [&] { DO4RE::gRubyExporter->SendCommand(material); });
        return Qnil;
    });
}

} // namespace

// The count is the number of Ruby arguments without self. Each function here takes self and one
// VALUE, hence 1; a count that disagrees with the signature would make Ruby call the function with
// the wrong arguments.
void DefineOptionFunctions(VALUE m) {
    rb_define_method(m, "KorvaneSetGammaSettings", method_KorvaneSetGammaSettings, 1);
    rb_define_method(m, "KorvaneSetGIOptions", method_KorvaneSetGIOptions, 1);
    rb_define_method(m, "KorvaneSetExposureControlSettings",
                     method_KorvaneSetExposureControlSettings, 1);
    rb_define_method(m, "KorvaneSetTraceOptions", method_KorvaneSetTraceOptions, 1);
    rb_define_method(m, "KorvaneSetInputGamma", method_KorvaneSetInputGamma, 1);
    rb_define_method(m, "KorvaneSendPointLight", method_KorvaneSendPointLight, 1);
    rb_define_method(m, "KorvaneSendSpotLight", method_KorvaneSendSpotLight, 1);
    rb_define_method(m, "KorvaneSendIESLight", method_KorvaneSendIESLight, 1);
    rb_define_method(m, "KorvaneSendAreaLight", method_KorvaneSendAreaLight, 1);
    rb_define_method(m, "KorvaneSendLightPortal", method_KorvaneSendLightPortal, 1);
    rb_define_method(m, "KorvaneSendDefaultMaterial", method_KorvaneSendDefaultMaterial, 1);
}

} // namespace KorvaneRubyExtension
