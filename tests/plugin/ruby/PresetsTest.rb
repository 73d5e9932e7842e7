require "fake_renderer"

# Lighting presets as the fake decodes them. Ids of the default presets object: sun 201, sky
# light 202, physical sky 203, environment image 204, host background 205, ground plane 206,
# its material 207, chalk 208. The items take the plug-in's own ids in their place: after a
# cleared scene, the counter's first eight in that order. exported_as_host reads them back as
# the host's ids.
class PresetsTest < Minitest::Test
  include FakeRendererHelper

  FIRST_OWN_ID = 65_536
  OWN_IDS = (FIRST_OWN_ID...FIRST_OWN_ID + 8).freeze

  GROUND = ["MatteShadow 207", "Plane 206", "SetAttributes 206 material=207", "SetParent 207",
            "SetParent 206"].freeze
  SUN = ["DirectionalLight 201", "SetParent 201", "SetTransform 201"].freeze
  SKY_LIGHT = ["SkyLight 202", "SetParent 202"].freeze
  HOST_BACKGROUND = "SketchUpBackground 205".freeze
  BLACK = "colour=0,0,0,1".freeze

  def teardown
    super
    KorvaneSetInputGamma(1.0)
  end

  # Type, then the ids that place the object, and the colour of the global background.
  def short(line)
    type = line.split.first
    keys = %w[id node child map]
    keys += %w[material] if type == "SetAttributes" || type == "MaterialOverride"
    keys += %w[colour] if type == "GlobalBackgroundAttributes"
    [type, *keys.filter_map { |key| (value = field(line, key)) && (key =~ /id|node|child/ ? value : "#{key}=#{value}") }].join(" ")
  end

  # From a cleared scene; the objects after the ClearScene, with the host's ids for the own ones.
  def exported_as_host(&block)
    objects = exported do
      KorvaneClearScene()
      block.call
    end
    objects.drop(1).map do |line|
      line.gsub(/\d+/) { |id| OWN_IDS.cover?(id.to_i) ? (id.to_i - FIRST_OWN_ID + 201).to_s : id }
    end
  end

  # Sends each presets object, with a Commit after each, and returns the objects of each call.
  def sent_per_call(presets_list)
    objects = exported_as_host do
      presets_list.each do |presets|
        KorvaneSendLightingPresets(presets)
        KorvaneCommit()
      end
    end
    objects.slice_after("Commit").map { |call| call - ["Commit", "EndOfData"] }.reject(&:empty?)
  end

  # Every mode with every kind of background, in the order sent. n is the fresh id a background
  # image takes from the shared counter.
  def test_each_mode_and_background_sends_its_sequence
    image_background = ->(n) { ["Texture2D #{n}"] }
    modes = {
      "" => {
        environment: [], sun: SUN, sky: SKY_LIGHT + ["SetMap 202 map=none"],
        chalk: ["DeleteNode 208"], environment_map: nil, environment_colour: BLACK,
        lighting_environment_is_host: true
      },
      "USE_PHYSICAL_SKY" => {
        environment: ["Sky 203"], sun: ["DeleteNode 201"],
        sky: SKY_LIGHT + ["SetMap 202 map=203"], chalk: ["DeleteNode 208"],
        environment_map: 203, environment_colour: BLACK
      },
      "NO_SKY" => {
        environment: ["DeleteNode 202"], sun: ["DeleteNode 201"], sky: [],
        chalk: ["DeleteNode 208"], environment_map: nil, environment_colour: BLACK
      },
      "USE_CHALK_RENDER" => {
        environment: ["DeleteNode 202"], sun: ["DeleteNode 201"], sky: [],
        chalk: ["Chalk 208", "MaterialOverride material=208"], environment_map: nil,
        environment_colour: "colour=0.5,0.5,0.5,1"
      },
      "sky.hdr" => {
        environment: ["Texture2D 204"], sun: ["DeleteNode 201"],
        sky: SKY_LIGHT + ["SetMap 202 map=204"], chalk: ["DeleteNode 208"],
        environment_map: 204, environment_colour: BLACK
      },
    }
    backgrounds = ["", "USE_SKETCHUP_BACKGROUND", "USE_LIGHTING_ENVIRONMENT", "back.png"]
    rows = modes.keys.product(backgrounds)
    objects = exported_as_host do
      rows.each do |mode, background|
        KorvaneSendLightingPresets(KVLightingPresets.new(IBL_file: mode, bgFile: background))
        KorvaneCommit()
      end
    end
    sent = objects.slice_after("Commit").map { |call| call - ["Commit", "EndOfData"] }
    next_image = OWN_IDS.end
    rows.each_with_index do |(mode, background), i|
      m = modes[mode]
      host = background.empty? || background == "USE_SKETCHUP_BACKGROUND" ||
             (background == "USE_LIGHTING_ENVIRONMENT" && m[:lighting_environment_is_host])
      if host
        background_objects = [HOST_BACKGROUND]
        global = "GlobalBackgroundAttributes map=205 #{BLACK}"
      elsif background == "USE_LIGHTING_ENVIRONMENT"
        background_objects = []
        map = m[:environment_map] ? "map=#{m[:environment_map]}" : "map=none"
        global = "GlobalBackgroundAttributes #{map} #{m[:environment_colour]}"
      else
        background_objects = image_background.call(next_image)
        global = "GlobalBackgroundAttributes map=#{next_image} #{BLACK}"
        next_image += 1
      end
      expected = m[:environment] + m[:sun] + background_objects + m[:sky] + [global] + GROUND +
                 m[:chalk]
      assert_equal expected, sent[i].map { |line| short(line) }, "#{mode.inspect} on #{background.inspect}"
    end
  end

  def test_sun_mode_fields
    presets = KVLightingPresets.new(dark: 45, light: 30, shadows_on: nil, numSkylightSample: 12,
                                    bgColor: [0.25, 0.5, 1.0], bgMultiplier: 1.5)
    objects = sent_per_call([presets]).first
    assert_equal [
      "DirectionalLight id=201 colour=30,30,30,1 decay=0,40,0 shadows=1 bias=0.0199999996 " \
      "beam=3.40282347e+38,3.40282347e+38 infinite=1",
      "SetParent parent=0 child=201",
    ], objects[0, 2]
    assert_match(/\ASetTransform node=201 /, objects[2])
    assert_equal [
      "SketchUpBackground id=205 channel=0 uvw=0 tile=0,0 scale=1,1,1 blur=0 environment=4,3 " \
      "uvOffset=0,0,0 colour=0.25,0.5,1,1 sky=0.5,0.600000024,0.899999976,1 " \
      "ground=0.400000006,0.349999994,0.300000012,1",
      "SkyLight id=202 multiplier=20 source=1 colour=1,1,1,1 shadows=1 rays=12 override=1 " \
      "effects=1,0",
      "SetParent parent=0 child=202",
      "SetMap node=202 slot=0 map=none amount=0",
      "GlobalBackgroundAttributes colour=0,0,0,1 multiplier=1.5 map=205",
      "MatteShadow id=207",
      "Plane id=206 normal=0,0,1 distance=-0.00100000005 corner1=-1000000,-1000000,-0.00200000009 " \
      "corner2=1000000,1000000,-0.00100000005",
      "SetAttributes node=206 material=207",
      "SetParent parent=0 child=207",
      "SetParent parent=0 child=206",
      "DeleteNode node=208",
    ], objects[3..]
  end

  # The sky light is @dark / 100 * 20 / 0.45 under the sun, and on the parabola through (0, 0),
  # (0.45, 4) and (1, 8) under a map.
  def test_sky_light_intensity
    cases = [["", 45, 20.0], ["USE_PHYSICAL_SKY", 45, 4.0], ["sky.hdr", 45, 4.0],
             ["", 100, 44.444447], ["USE_PHYSICAL_SKY", 100, 8.0], ["sky.hdr", 0, 0.0]]
    calls = sent_per_call(cases.map { |mode, dark, _| KVLightingPresets.new(IBL_file: mode, dark: dark) })
    cases.zip(calls).each do |(mode, dark, expected), objects|
      sky = objects.find { |line| line.start_with?("SkyLight ") }
      assert_in_delta expected, field(sky, "multiplier").to_f, 1e-5, "#{mode.inspect}, dark #{dark}"
    end
  end

  def test_physical_sky_fields
    presets = KVLightingPresets.new(IBL_file: "USE_PHYSICAL_SKY", sun_direction: KVVector.new(0, 1, 1),
                                    physical_sky_turbidity: 2.5, physical_sky_sundisc_size: 1.0,
                                    physical_sky_intensity_multiplier: 0.75,
                                    physical_sky_sun_intensity_multiplier: 1.25,
                                    bgColor: [0.25, 0.5, 1.0])
    sky = sent_per_call([presets]).first.first
    # acos(1 / sqrt 2) and atan2(1, 0) to float; one degree in radians.
    assert_equal "Sky id=203 channel=0 uvw=0 tile=0,0 scale=1,1,1 blur=0 environment=1,0 " \
                 "uvOffset=0,0,0 place=0,0,0,0,0 turbidity=2.5 sun=1,0.785398185,1.57079637," \
                 "0.0174532924 colour=0.25,0.5,1,1 multipliers=0.75,1.25", sky
  end

  def test_environment_image_rotation_and_samples
    cases = [[90, "0.25"], [360, "1"], [0, "0"], [-90, "11930465"]]
    presets = cases.map { |rotation, _| KVLightingPresets.new(IBL_file: "sky.hdr", IBL_rotation: rotation) }
    presets << KVLightingPresets.new(IBL_file: "USE_CHALK_RENDER", numSkylightSample: 70000,
                                     ao_distance: 2.5)
    presets << KVLightingPresets.new(numSkylightSample: 70000)
    calls = sent_per_call(presets)
    cases.zip(calls).each do |(rotation, offset), objects|
      assert_equal "Texture2D id=204 file=sky.hdr channel=0 uvw=0 tile=1,1 scale=-1,1,1 blur=0.5 " \
                   "environment=1,1 uvOffset=#{offset},0,0 rgb=0 alpha=2 invert=0 clamp=0 offset=0",
                   objects.first, "rotation #{rotation}"
    end
    # The sky light takes all 70000 samples, the chalk material the low 16 bits.
    assert_includes calls[4], "Chalk id=208 colour=1,1,1,1 ao=4464,2.5,1"
    assert_equal "70000", field(calls[5].find { |line| line.start_with?("SkyLight ") }, "rays")
  end

  # Only exact keywords are keywords; anything else is a file.
  def test_near_miss_keywords_are_paths
    cases = [["use_physical_sky", ""], ["USE_PHYSICAL_SKY ", ""], ["USE_LIGHTING_ENVIRONMENT", ""],
             ["USE_SKETCHUP_BACKGROUND", ""], ["NO_SKY", "NO_SKY"], ["NO_SKY", "USE_CHALK_RENDER"]]
    calls = sent_per_call(cases.map { |mode, background| KVLightingPresets.new(IBL_file: mode, bgFile: background) })
    cases.zip(calls).each do |(mode, background), objects|
      textures = objects.grep(/\ATexture2D /).map { |line| line[/file=(.*) channel=/, 1] }
      expected = []
      expected << mode unless mode == "NO_SKY"
      expected << background unless background.empty?
      assert_equal expected, textures, "#{mode.inspect} / #{background.inspect}"
    end
  end

  def test_ground_and_optional_colours
    cases = [
      [{ shadows_on: true, shadows_on_ground_plane: false }, false],
      [{ shadows_on: false, shadows_on_ground_plane: true }, false],
      [{ shadows_on: nil, shadows_on_ground_plane: nil }, true],
    ]
    presets = cases.map { |settings, _| KVLightingPresets.new(**settings) }
    presets << KVLightingPresets.new(drawSky: false, skyColor: nil, drawGround: false,
                                     groundColor: nil)
    calls = sent_per_call(presets)
    cases.zip(calls).each do |(settings, ground), objects|
      tail = objects.map { |line| short(line) }.last(ground ? 6 : 3)
      expected = ground ? GROUND + ["DeleteNode 208"] : ["DeleteNode 206", "DeleteNode 207", "DeleteNode 208"]
      assert_equal expected, tail, settings.inspect
      assert_equal settings[:shadows_on] == false ? "0" : "1", field(objects.first, "shadows")
    end
    background = calls[3].find { |line| line.start_with?("SketchUpBackground ") }
    assert_match(/ sky=none ground=none\z/, background)
  end

  def test_colours_follow_the_input_gamma
    objects = exported_as_host do
      KorvaneSetInputGamma(2.0)
      KorvaneSendLightingPresets(KVLightingPresets.new(bgColor: [0.5, 0.25, 2.0]))
    end
    background = objects.find { |line| line.start_with?("SketchUpBackground ") }
    assert_equal "0.25,0.0625,4,1", field(background, "colour")
  end

  # With a zero environment id the background takes no map, though the sky light still does.
  def test_zero_environment_ids_leave_the_background_without_a_map
    calls = sent_per_call([
      KVLightingPresets.new(IBL_file: "sky.hdr", bgFile: "USE_LIGHTING_ENVIRONMENT", ibl_id: 0),
      KVLightingPresets.new(IBL_file: "USE_PHYSICAL_SKY", bgFile: "USE_LIGHTING_ENVIRONMENT",
                            physical_sky_id: 0),
    ])
    calls.each do |objects|
      assert_includes objects.map { |line| short(line) }, "SetMap 202 map=0"
      assert_equal "none", field(objects.grep(/\AGlobalBackgroundAttributes /).first, "map")
    end
  end

  def test_background_images_take_consecutive_fresh_ids
    first = nil
    objects = exported_as_host do
      2.times { KorvaneSendLightingPresets(KVLightingPresets.new(bgFile: "back.png")) }
      first = KorvaneGetNextItemID() - 2
    end
    assert_equal ["Texture2D #{first}", "Texture2D #{first + 1}"],
                 objects.grep(/\ATexture2D /).map { |line| short(line) }
    assert_equal ["map=#{first}", "map=#{first + 1}"],
                 objects.grep(/\AGlobalBackgroundAttributes /).map { |line| "map=#{field(line, "map")}" }
  end

  # A script's item under one of the host object's ids keeps it: the presets' items take ids
  # from the counter that no script item has, the same ones call after call (so a later preset
  # reaches the earlier one's items), and fresh ones after a cleared scene.
  def test_the_presets_items_never_take_a_scripts_id
    item = /\A(?:DirectionalLight|SkyLight|SketchUpBackground|MatteShadow|Plane) id=(\d+)/
    scripts = []
    objects = exported do
      KorvaneSendDefaultMaterial(KVMaterial.new(201))
      KorvaneSendLightingPresets(KVLightingPresets.new)
      KorvaneCommit()
      scripts << KorvaneGetNextItemID()
      KorvaneSendLightingPresets(KVLightingPresets.new)
      KorvaneCommit()
      KorvaneClearScene()
      scripts << KorvaneGetNextItemID()
      KorvaneSendLightingPresets(KVLightingPresets.new)
      KorvaneCommit()
    end
    first, again, after_clear = objects.slice_after("Commit").first(3).map do |call|
      call.filter_map { |line| line[item, 1]&.to_i }
    end
    assert_equal 5, first.size, first.inspect
    assert_equal first, again, "the same items"
    assert_empty first & [201, scripts[0]], "a presets item took a script's id"
    assert_empty after_clear & [201, scripts[1]], "after the clear"
  end

  # Nothing is sent for a bad value: the whole object is read and checked first.
  def test_bad_values_raise_and_send_nothing
    no_array = Object.new
    def no_array.to_a = "xyz"
    cases = [
      [{ dark: "45" }, TypeError],
      [{ sun_direction: 5 }, NoMethodError],
      [{ sun_direction: nil }, ArgumentError],
      [{ sun_direction: no_array }, TypeError],
      [{ sun_direction: KVVector.new(1, "y", 0) }, TypeError],
      [{ sun_direction: KVVector.new(0, 0, 0) }, ArgumentError],
      [{ sun_direction: KVVector.new(1e-5, 0, 0) }, ArgumentError],
      [{ sun_direction: KVVector.new(Float::NAN, 0, 1) }, ArgumentError],
      [{ sun_direction: KVVector.new(0, 0, 0), IBL_file: "USE_PHYSICAL_SKY" }, ArgumentError],
      [{ sun_direction: KVVector.new(Float::INFINITY, 0, 1), IBL_file: "USE_PHYSICAL_SKY" }, ArgumentError],
      [{ IBL_file: "sky\0.hdr" }, ArgumentError],
      [{ bgFile: "back\0.png" }, ArgumentError],
      [{ bgFile: 5 }, TypeError],
      [{ IBL_file: nil }, TypeError],
      [{ dl_id: 2**32 }, RangeError],
      [{ skyColor: nil }, TypeError],
      [{ chalkRender_id: "8" }, TypeError],
    ]
    objects = exported do
      cases.each do |settings, error|
        assert_raises(error, settings.inspect) do
          KorvaneSendLightingPresets(KVLightingPresets.new(**settings))
        end
      end
    end
    assert_equal ["EndOfData"], objects
  end

  # Without the sun or sky a direction is not needed, so a zero one is no error there.
  def test_zero_direction_passes_where_no_direction_is_needed
    calls = sent_per_call(%w[NO_SKY USE_CHALK_RENDER sky.hdr].map do |mode|
      KVLightingPresets.new(IBL_file: mode, sun_direction: KVVector.new(0, 0, 0))
    end)
    assert_equal 3, calls.size
  end

  def test_without_a_connection
    error = assert_raises(KVIOError) { KorvaneSendLightingPresets(KVLightingPresets.new) }
    assert_equal "Send sunlight error", error.message
  end
end
