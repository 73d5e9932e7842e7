require "fake_renderer"

# Render options, the input gamma, lights and the default material, as the fake decodes them.
class OptionsTest < Minitest::Test
  include FakeRendererHelper

  def teardown
    super
    KorvaneSetInputGamma(1.0)
  end

  def test_lights
    cases = [
      [:KorvaneSendPointLight, KVLightProperties.new(intensity: 750, radius: 2),
       "PointLight id=3 colour=1.5,1.5,1.5,1 decay=2,2,1 shadows=1,1 area=0,0,0,0 onesided=0 ies=none"],
      [:KorvaneSendSpotLight, KVLightProperties.new(spread: 90),
       "SpotLight id=3 colour=1,1,1,1 decay=2,1,1 shadows=1,1 cone=45,90,1"],
      [:KorvaneSendIESLight, KVLightProperties.new(dimmer: 50, ies_data: "IESNA\0tail"),
       "PointLight id=3 colour=0.5,0.5,0.5,1 decay=2,1,1 shadows=1,1 area=0,0,0,0 onesided=0 ies=5"],
      [:KorvaneSendIESLight, KVLightProperties.new(ies_data: nil),
       "PointLight id=3 colour=1,1,1,1 decay=2,1,1 shadows=1,1 area=0,0,0,0 onesided=0 ies=none"],
      [:KorvaneSendAreaLight, KVLightProperties.new(width: 2, height: 3),
       "PointLight id=3 colour=1,1,1,1 decay=2,1,1 shadows=1,1 area=2,3,0,64 onesided=1 ies=none"],
      [:KorvaneSendLightPortal, KVLightProperties.new(dimmer: 50, width: 2, height: 3),
       "PortalLight id=3 colour=1,1,1,1 dimmer=0.5 area=2,3,0,64 shadows=1,1 effects=1,0"],
    ]
    objects = exported do
      cases.each { |name, properties, _| send(name, KVLight.new(3, properties)) }
    end
    cases.each_with_index { |(name, _, expected), i| assert_equal expected, objects[i], name }
  end

  def test_only_true_casts_shadows
    objects = exported do
      [true, nil, 1, false].each do |flag|
        KorvaneSendPointLight(KVLight.new(3, KVLightProperties.new, cast_shadows: flag))
      end
    end
    assert_equal %w[1,1 0,0 0,0 0,0], objects.first(4).map { |line| field(line, "shadows") }
  end

  # 0.5 ** 2.2, 0.25 ** 2.2 and 2 ** 2.2 to float precision, unclamped.
  def test_colours_follow_the_input_gamma
    properties = KVLightProperties.new(colour: KVColour.new(0.5, 0.25, 2.0))
    objects = exported do
      KorvaneSendPointLight(KVLight.new(3, properties))
      KorvaneSetInputGamma(2.2)
      KorvaneSendPointLight(KVLight.new(3, properties))
    end
    assert_equal "0.5,0.25,2,1", field(objects[0], "colour")
    assert_equal "0.217637628,0.0473661385,4.5947938,1", field(objects[1], "colour")
  end

  # A power of a component below zero is NaN: such a component, and a NaN one, is taken as 0
  # at every gamma, and the rest are untouched.
  def test_negative_components_become_zero_before_the_input_gamma
    properties = KVLightProperties.new(colour: KVColour.new(-0.01, 0.25, Float::NAN))
    objects = exported do
      KorvaneSendPointLight(KVLight.new(3, properties))
      KorvaneSetInputGamma(2.2)
      KorvaneSendPointLight(KVLight.new(3, properties))
    end
    assert_equal "0,0.25,0,1", field(objects[0], "colour")
    assert_equal "0,0.0473661385,0,1", field(objects[1], "colour")
  end

  def test_the_input_gamma_refuses_nan_zero_negative_and_values_beyond_float_range
    [Float::NAN, 1e39, -1e39, 0.0, -0.0, -2.2, -Float::INFINITY, 1e-50].each do |bad|
      assert_raises(RangeError, bad.to_s) { KorvaneSetInputGamma(bad) }
    end
    assert_raises(TypeError) { KorvaneSetInputGamma("2.2") }
    assert_nil KorvaneSetInputGamma(2.2)
  end

  def test_render_options
    trace = ->(mode, melt) { KVTraceOptions.new(update_mode: mode, melt_allocation: melt) }
    objects = exported do
      KorvaneSetGammaSettings(KVGammaSettings.new(input: 2.2, output: 1.0, display: 1.8))
      KorvaneSetGIOptions(KVGIOptions.new(enabled: nil, clamping: nil))
      KorvaneSetGIOptions(KVGIOptions.new(enabled: false, clamping: 3))
      KorvaneSetExposureControlSettings(KVExposureSettings.new(tone_mapper_type: 2,
                                                               brightness: 1.5))
      KorvaneSetExposureControlSettings(KVExposureSettings.new(tone_mapper_type: 0,
                                                               automatic: nil))
      KorvaneSetTraceOptions(trace.call(:Tiled, 512))
      KorvaneSetTraceOptions(trace.call(:Auto, 0))
      KorvaneSetTraceOptions(trace.call("Auto", -5))
    end
    expected = [
      "ColourOptions correction=1,1.79999995,2.20000005,1",
      "GIOptions gi=1,0,500,100000,4 clamping=none",
      "GIOptions gi=0,0,500,100000,4 clamping=3.000000",
      "ExposureControl exposure=0,-1.5,1,1,0,0.180000007,0,1",
      "ExposureControl exposure=1,-0,1,1,0,0.180000007,0,1",
      "TraceOptions depth=10 samples=1,16 threshold=0.0500000007,1 glossy=1 interactive=0 " \
      "tiled=1 memory=2,512 normals=0 retrace=0",
      "TraceOptions depth=10 samples=1,16 threshold=0.0500000007,1 glossy=1 interactive=1 " \
      "tiled=0 memory=2,0 normals=0 retrace=1",
      "TraceOptions depth=10 samples=1,16 threshold=0.0500000007,1 glossy=1 interactive=0 " \
      "tiled=0 memory=2,4294967291 normals=0 retrace=1",
    ]
    assert_equal expected, objects.first(expected.size)
  end

  # The renderer scales saturation by 1 + the value sent and sets contrast about mid-grey, so a
  # script that keeps the defaults must get 0 and 1: anything else shifts every colour.
  def test_the_default_exposure_settings_keep_colours_neutral
    objects = exported { KorvaneSetExposureControlSettings(KVExposureSettings.new) }
    exposure = field(objects.first, "exposure").split(",")
    assert_equal %w[0.180000007 0 1], exposure.last(3), "middle grey, saturation, contrast"
    assert_equal %w[1 -0 1], exposure.first(3), "tone mapping on, no offset, background mapped"
  end

  def test_a_wrongly_typed_option_raises_before_anything_is_sent
    objects = exported do
      options = KVTraceOptions.new
      options.minSamples = nil
      assert_raises(TypeError) { KorvaneSetTraceOptions(options) }
      light = KVLight.new(3, KVLightProperties.new(intensity: "bright"))
      assert_raises(TypeError) { KorvaneSendPointLight(light) }
    end
    assert_equal ["EndOfData"], objects
  end

  def test_default_material_and_saving
    objects = exported do
      KorvaneSendDefaultMaterial(KVMaterial.new(9))
      KorvaneSaveRenderedImageAs("/tmp/out.png", false)
      KorvaneSaveRenderedImageAs("/tmp/b.png", nil)
      assert_raises(TypeError) { KorvaneSaveRenderedImageAs(5, true) }
      KorvaneSendPurgeCacheFile("/tmp/t.png")
      KorvaneCancelRender()
    end
    expected = [
      "Orn id=9 colour=1,1,1,1 shadows=1 specular=0,0,0,1 reflection=1,1,1,1 lacquer=1,1,1,1 " \
      "transmission=1,1,1,1 filter=1,1,1,1 falloffColour=none index=1 ior=1 custom=0 facing=1 " \
      "glancing=1 reflectivity=0 fresnel=1 spread=0.100000001 anisotropy=1,1 glossiness=0 " \
      "roughness=0 lobe=1,0,1 rotation=0 lacquerThickness=0 falloff=none cutoffs=0,0 " \
      "glossySamples=1 volume=100 temperature=4000 luminance=0 ao=0,0,-1,1 depths=255,255 " \
      "reserved=0,0 transparency=0 thinWall=0 visible=0",
      "StartFinalImageTimer label=FinalImageTime (/tmp/out.png)",
      "SaveImageAs path=/tmp/out.png element=0 exit=0 continue=0",
      "StartFinalImageTimer label=FinalImageTime (/tmp/b.png)",
      "SaveImageAs path=/tmp/b.png element=0 exit=1 continue=0",
      "PurgeTextureCacheFile path=/tmp/t.png", "CancelRender", "EndOfData"
    ]
    assert_equal expected, objects
  end
end
