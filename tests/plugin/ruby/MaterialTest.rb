require "fake_renderer"
require "KorvaneConversionsTest"

# Host materials, simple texture materials and double-sided materials, as the fake renderer
# decodes them.
class MaterialTest < Minitest::Test
  include FakeRendererHelper

  MATERIAL = 70_000

  def setup
    super
    $bumpMultiplier = 1.0
    $bumpScale = 1.0
    $bumpMethod = :regular
  end

  def teardown
    super
    KorvaneSetInputGamma(1.0)
  end

  def material(**settings)
    KVMaterialSettings.new(**settings)
  end

  def instance(texture = "", back_face: false)
    KVMaterialInstance.new(MATERIAL, diffuse_file_name: texture, back_face: back_face)
  end

  # Each [instance, material, globals] sent after its own KorvaneClearScene, so its maps draw
  # ids from 65536: the objects of each send, and the id the counter gives next. globals are
  # $bumpMultiplier, $bumpScale and $bumpMethod.
  def sends(materials)
    next_ids = []
    objects = exported do
      materials.each do |sent_instance, settings, globals|
        $bumpMultiplier, $bumpScale, $bumpMethod = globals || [1.0, 1.0, :regular]
        KorvaneClearScene()
        assert_nil KorvaneSendMaterialInstance(sent_instance, settings)
        next_ids << KorvaneGetNextItemID()
      end
    end
    groups = objects.slice_before { |line| line == "ClearScene" }.map { |group| group.drop(1) }
    groups[-1] = groups[-1].take_while { |line| line != "EndOfData" }
    [groups, next_ids]
  end

  # Every field of the ORN block, all distinct, so a field sent in another's place shows.
  def test_every_field_of_the_orn_block_has_its_own_value
    settings = material(
      colour: [0.125, 0.25, 0.375], specular_color: [0.5, 0.625, 0.75],
      reflection_color: [0.875, 0.0625, 0.1875], lacquer_color: [0.3125, 0.4375, 0.5625],
      filter_color: [0.6875, 0.8125, 0.9375], falloff_color: [0.03125, 0.09375, 0.15625],
      falloff_to_color: 1, specular_index: 1.25, ior: 1.5, custom_reflectivity: 1,
      facing_reflectivity: 0.34375, glancing_reflectivity: 0.65625, reflectivity: 0.71875,
      specular_glossiness: 0.75, anisotropy_amount: 0.5, reflection_glossiness: 0.78125,
      roughness: 0.21875, anisotropy_rotation: 90, lacquer_thickness: 0.40625,
      reflection_falloff: 2.5, reflection_cutoff: 0.046875, refraction_cutoff: 0.078125,
      glossy_samples: 12, volume_range: 42, color_temperature: 5000, luminance: 3.5,
      ambient_occlusion: 1, ao_number_of_samples: 24, ao_max_distance: 2.75,
      ao_factor: 0.59375, reflection_max_raydepth: 9, refraction_max_raydepth: 11,
      opacity: 0.875, thin_wall: 1, visible_in_reflections: 1, casts_shadows: true
    )
    groups, = sends([[instance, settings]])
    expected = "Orn id=70000 colour=0.125,0.25,0.375,1 shadows=1 specular=0.5,0.625,0.75,1 " \
               "reflection=0.875,0.0625,0.1875,1 lacquer=0.3125,0.4375,0.5625,1 " \
               "transmission=0.125,0.25,0.375,1 filter=0.6875,0.8125,0.9375,1 " \
               "falloffColour=0.03125,0.09375,0.15625,1 index=1.25 ior=1.5 custom=1 " \
               "facing=0.34375 glancing=0.65625 reflectivity=0.71875 fresnel=1 spread=0.25 " \
               "anisotropy=10,2.5 glossiness=0.78125 roughness=0.21875 lobe=1,0,1 " \
               "rotation=1.57079637 lacquerThickness=0.40625 falloff=2.5 " \
               "cutoffs=0.046875,0.078125 glossySamples=12 volume=42 temperature=5000 " \
               "luminance=3.5 ao=1,24,2.75,0.59375 depths=9,11 reserved=0,0 transparency=0.125 " \
               "thinWall=1 visible=1"
    assert_equal [expected, "SetParent parent=0 child=70000"], groups[0].first(2)
  end

  # [settings, input gamma, {field => value}]; the values are float results written out.
  ORN_CASES = [
    [{ specular_glossiness: 1 }, 1.0, { "spread" => "1.00135803e-05" }],
    [{ specular_glossiness: 2 }, 1.0, { "spread" => "1.00135803e-05" }],
    [{ specular_glossiness: 0 }, 1.0, { "spread" => "1" }],
    [{ anisotropy_amount: 1 }, 1.0, { "anisotropy" => "499321.906,5.00679016e-05" }],
    [{ anisotropy_amount: 0 }, 1.0, { "anisotropy" => "5,5" }],
    [{ anisotropy_rotation: 30 }, 1.0, { "rotation" => "0.52359879" }],
    [{ reflection_falloff: -1 }, 1.0, { "falloff" => "none" }],
    [{ reflection_falloff: -0.5 }, 1.0, { "falloff" => "-0.5" }],
    [{ falloff_color: [0.25, 0.5, 1], falloff_to_color: 0 }, 1.0, { "falloffColour" => "none" }],
    [{ falloff_color: [0.25, 0.5, 1], falloff_to_color: 1.0 }, 1.0,
     { "falloffColour" => "0.25,0.5,1,1" }],
    [{ ambient_occlusion: 0, ao_number_of_samples: 32 }, 1.0, { "ao" => "0,0,1,1" }],
    [{ ambient_occlusion: 1, ao_number_of_samples: 32 }, 1.0, { "ao" => "1,32,1,1" }],
    [{ reflection_max_raydepth: 300, refraction_max_raydepth: 256 }, 1.0,
     { "depths" => "44,0" }],
    [{ opacity: 0.25 }, 1.0, { "transparency" => "0.75" }],
    [{ colour: [0.5, 0.25, 1.0] }, 2.2,
     { "colour" => "0.217637628,0.0473661385,1,1",
       "transmission" => "0.217637628,0.0473661385,1,1" }],
    [{ colour: [1.5, -0.0, 1.0], specular_color: [2, 2, 2] }, 2.2,
     { "colour" => "2.44006157,0,1,1", "specular" => "4.5947938,4.5947938,4.5947938,1" }],
    [{ casts_shadows: 0 }, 1.0, { "shadows" => "1" }],
    [{ casts_shadows: nil }, 1.0, { "shadows" => "0" }],
    [{ casts_shadows: false }, 1.0, { "shadows" => "0" }],
    [{ thin_wall: 1 }, 1.0, { "thinWall" => "1" }],
    [{ thin_wall: 1.0 }, 1.0, { "thinWall" => "1" }],
    [{ thin_wall: 2 }, 1.0, { "thinWall" => "0" }],
    [{ custom_reflectivity: 0, visible_in_reflections: 0 }, 1.0,
     { "custom" => "0", "visible" => "0" }],
  ].freeze

  def test_the_orn_block_table
    objects = exported do
      ORN_CASES.each do |settings, gamma, _|
        KorvaneSetInputGamma(gamma)
        KorvaneSendMaterialInstance(instance, material(**settings))
      end
    end
    orns = objects.grep(/\AOrn /)
    assert_equal ORN_CASES.size, orns.size
    ORN_CASES.each_with_index do |(settings, gamma, expected), i|
      expected.each do |name, value|
        assert_equal value, field(orns[i], name), "#{settings} at gamma #{gamma}: #{name}"
      end
    end
  end

  def test_the_material_takes_the_instances_id_and_nil_gives_1_and_no_texture
    groups, = sends([[KVMaterialInstance.new(4_000_000_000), material], [nil, material]])
    assert_match(/\AOrn id=4000000000 /, groups[0][0])
    assert_equal "SetParent parent=0 child=4000000000", groups[0][1]
    assert_match(/\AOrn id=1 /, groups[1][0])
    assert_equal ["SetParent parent=0 child=1"] + clears(1) + [set_map(25, nil, 1, node: 1)],
                 groups[1][1..]
  end

  # Bad values raise the interpreter's own errors (or ArgumentError for a path), and since
  # everything is read before the first send, nothing of that material goes out.
  def test_a_bad_value_raises_before_anything_is_sent
    no_opacity = material
    no_opacity.remove_instance_variable(:@opacity)
    cases = [
      [TypeError, instance, no_opacity],
      [TypeError, instance, material(thin_wall: true)],
      [TypeError, instance, material(colour: nil)],
      [TypeError, instance, material(bump_map: nil)],
      [TypeError, instance, material(bump_map: 5)],
      [RangeError, instance, material(glossy_samples: 2**31)],
      [RangeError, KVMaterialInstance.new(2**32), material],
      [ArgumentError, instance("a\0.png"), material],
      [ArgumentError, instance, material(cutout_map: "b\xff.png".b)],
    ]
    objects = exported do
      cases.each do |error, sent_instance, settings|
        assert_raises(error, settings.inspect) do
          KorvaneSendMaterialInstance(sent_instance, settings)
        end
      end
      $bumpScale = nil
      assert_raises(TypeError) { KorvaneSendMaterialInstance(instance, material) }
      $bumpScale = 1.0
      $bumpMultiplier = "2"
      assert_raises(TypeError) { KorvaneSendMaterialInstance(instance, material) }
    end
    assert_equal ["EndOfData"], objects
  end

  def test_the_diffuse_map_marker_in_the_six_marked_paths_only
    marked = %i[bump_map specular_color_map reflection_color_map reflective_bump_map
                transparency_map filter_color_map]
    unmarked = KVMaterialSettings::MAPS - marked
    all_marked = KVMaterialSettings::MAPS.to_h { |name| [name, "useDiffuseMap"] }
    # [instance texture, material's diffuse map, what a marked path becomes]
    [["inst.png", "mat.png", "inst.png"], ["", "mat.png", "mat.png"], ["", "", ""]]
      .each do |texture, diffuse_map, expected|
      settings = material(**all_marked.merge(diffuse_map: diffuse_map))
      paths = KorvaneConversionsTest.material_paths(instance(texture), settings)
      marked.each { |name| assert_equal expected, paths[name], "#{name} for #{texture.inspect}" }
      (unmarked - [:diffuse_map]).each { |name| assert_equal "useDiffuseMap", paths[name], name }
      assert_equal diffuse_map, paths[:diffuse_map]
    end
    near_misses = ["usediffusemap", "useDiffuseMap ", " useDiffuseMap", "useDiffuseMap\u00e9"]
    near_misses.each do |text|
      paths = KorvaneConversionsTest.material_paths(instance("inst.png"),
                                                    material(bump_map: text))
      assert_equal text, paths[:bump_map]
    end
    assert_equal "", KorvaneConversionsTest.material_paths(nil, material)[:diffuseFileName]
  end

  def tex(id, file, channel: 0, uvw: 0, rgb: 0, invert: 0, clamp: 0, offset: 0)
    "Texture2D id=#{id} file=#{file} channel=#{channel} uvw=#{uvw} tile=1,1 scale=1,1,1 " \
      "blur=0.5 rgb=#{rgb} alpha=2 invert=#{invert} clamp=#{clamp} offset=#{offset}"
  end

  def set_map(slot, map, amount = 1, node: MATERIAL)
    "SetMap node=#{node} slot=#{slot} map=#{map || 'none'} amount=#{amount}"
  end

  def bind(map_line, slot, amount = 1)
    id = map_line[/ id=(\d+)/, 1]
    [map_line, "SetParent parent=0 child=#{id}", set_map(slot, id, amount)]
  end

  def noise(id, channel: 0, size: 1, type: 0)
    "Noise id=#{id} channel=#{channel} uvw=0 tile=0,0 scale=1,1,1 blur=0.5 " \
      "colour1=0,0,0,1 colour2=1,1,1,1 phase=0 size=#{size} levels=3 thresholds=1,0 type=#{type}"
  end

  UNTEXTURED_CLEARS = [[0, 1], [22, 0], [24, 1], [1, 1], [6, 1], [2, 1], [26, 1], [7, 1]].freeze

  def clears(node = MATERIAL)
    UNTEXTURED_CLEARS.map { |slot, amount| set_map(slot, nil, amount, node: node) }
  end

  # [name, instance, settings, globals (see sends), texture commands, next id]
  def texture_cases
    all_maps = { bump_map: "b.png", specular_color_map: "s.png", reflection_color_map: "r.png",
                 reflective_bump_map: "rb.png", filter_color_map: "f.png", bump_amount: 0.25,
                 opacity: 0.5 }
    [
      ["jpg", instance("a.jpg"), material, nil,
       bind(tex(65_536, "a.jpg", uvw: 4), 0), 65_537],
      ["png: the alpha as transparency and cut-out", instance("a.png"), material, nil,
       bind(tex(65_536, "a.png", uvw: 4), 0) +
         bind(tex(65_537, "a.png", rgb: 1, invert: 1, clamp: 1, offset: "-0"), 22) +
         bind(tex(65_538, "a.png", rgb: 1, offset: 0.100000001), 24), 65_539],
      ["JPG in upper case has no alpha", instance("a.JPG"), material, nil,
       bind(tex(65_536, "a.JPG", uvw: 4), 0), 65_537],
      ["opacity 0.5: transmission", instance("a.jpg"), material(opacity: 0.5), nil,
       bind(tex(65_536, "a.jpg", uvw: 4), 0) +
         bind(tex(65_537, "a.jpg", clamp: 1, offset: 0.5), 6), 65_538],
      ["transparent material: transmission offset 0", instance("a.jpg"),
       material(opacity: 0.5, is_tansparent_material: true), nil,
       bind(tex(65_536, "a.jpg", uvw: 4), 0) +
         bind(tex(65_537, "a.jpg", clamp: 1, offset: 0), 6), 65_538],
      ["transparency above 0: transmission", instance("a.jpg"),
       material(transparency: 0.25), nil,
       bind(tex(65_536, "a.jpg", uvw: 4), 0) +
         bind(tex(65_537, "a.jpg", clamp: 1, offset: 0), 6), 65_538],
      ["separate transparency map", instance("a.jpg"),
       material(transparency_map: "t.png", opacity: 0.75), nil,
       bind(tex(65_536, "a.jpg", uvw: 4), 0) +
         bind(tex(65_537, "t.png", clamp: 1, offset: 0.25), 22) +
         bind(tex(65_538, "a.jpg", rgb: 1, offset: 0.100000001), 24) +
         bind(tex(65_539, "a.jpg", clamp: 1, offset: 0.25), 6), 65_540],
      ["ignored diffuse map still draws its id", instance("a.png"),
       material(ignore_diffuse_map: true), nil,
       [set_map(0, nil)] +
         bind(tex(65_537, "a.png", rgb: 1, invert: 1, clamp: 1, offset: "-0"), 22) +
         bind(tex(65_538, "a.png", rgb: 1, offset: 0.100000001), 24), 65_539],
      ["every map on back faces, in order", instance("a.png", back_face: true),
       material(**all_maps), nil,
       bind(tex(65_536, "a.png", channel: 1, uvw: 4), 0) +
         bind(tex(65_537, "a.png", channel: 1, rgb: 1, invert: 1, clamp: 1, offset: -0.5), 22) +
         bind(tex(65_538, "a.png", channel: 1, rgb: 1, offset: 0.100000001), 24) +
         bind(tex(65_539, "b.png", channel: 1), 25, 0.25) +
         bind(tex(65_540, "s.png", channel: 1), 1) +
         bind(tex(65_541, "a.png", channel: 1, clamp: 1, offset: 0.5), 6) +
         bind(tex(65_542, "r.png", channel: 1), 2) +
         bind(tex(65_543, "rb.png", channel: 1), 26) +
         bind(tex(65_544, "f.png", channel: 1, uvw: 4), 7), 65_545],
      ["marked bump map takes the instance's texture", instance("a.jpg"),
       material(bump_map: "useDiffuseMap", bump_amount: 0.5), nil,
       bind(tex(65_536, "a.jpg", uvw: 4), 0) + bind(tex(65_537, "a.jpg"), 25, 0.5), 65_538],
      ["only true overrides the texture", instance("a.jpg"), material(diffuseOverrideFlag: 1),
       nil, bind(tex(65_536, "a.jpg", uvw: 4), 0), 65_537],
      ["untextured, no bump", instance, material, nil,
       clears + [set_map(25, nil)], 65_536],
      ["overridden texture is untextured", instance("a.jpg"),
       material(diffuseOverrideFlag: true, bump_map: "b.png"), nil,
       clears + [set_map(25, nil)], 65_536],
      ["untextured noise bump", instance, material(bump_amount: 0.5),
       [2.0, 3.0, :fractal],
       clears + bind(noise(65_536, size: 3, type: 1), 25, 1), 65_537],
      ["noise bump on back faces", instance(back_face: true), material(bump_amount: -0.25),
       [4, 0.5, :turbulent],
       clears + bind(noise(65_536, channel: 1, size: 0.5, type: 2), 25, -1), 65_537],
    ]
  end

  def test_the_texture_commands_table
    cases = texture_cases
    groups, next_ids = sends(cases.map { |_, sent, settings, globals| [sent, settings, globals] })
    cases.each_with_index do |(name, _, _, _, expected, next_id), i|
      assert_equal "SetParent parent=0 child=#{MATERIAL}", groups[i][1], name
      assert_equal expected, groups[i].drop(2), name
      assert_equal next_id, next_ids[i], "#{name}: the next id"
    end
  end

  def test_a_simple_texture_material
    results = []
    objects = exported do
      KorvaneClearScene()
      results << KorvaneRubyExtension.CreateSimpleTextureMaterial("/maps/a.jpg")
      results << KorvaneGetNextItemID()
      KorvaneClearScene()
      results << KorvaneRubyExtension.CreateSimpleTextureMaterial("/maps/b.png")
      results << KorvaneGetNextItemID()
    end
    groups = objects.slice_before { |line| line == "ClearScene" }.map { |group| group.drop(1) }
    assert_equal [65_536, 65_538, 65_536, 65_539], results
    [groups[0][0], groups[1][0]].each do |orn|
      assert_match(/\AOrn id=65536 colour=1,1,1,1 /, orn)
      assert_equal %w[0.100000001 0], [field(orn, "spread"), field(orn, "reflectivity")]
    end
    assert_equal ["SetParent parent=0 child=65536", tex(65_537, "/maps/a.jpg"),
                  "SetMap node=65536 slot=0 map=65537 amount=1"], groups[0][1..]
    assert_equal ["SetParent parent=0 child=65536", tex(65_537, "/maps/b.png"),
                  "SetMap node=65536 slot=0 map=65537 amount=1",
                  tex(65_538, "/maps/b.png", rgb: 1, offset: 0.100000001),
                  "SetMap node=65536 slot=24 map=65538 amount=1", "EndOfData"], groups[1][1..]
  end

  def test_a_simple_texture_material_refuses_bad_paths_before_sending
    objects = exported do
      assert_raises(TypeError) { KorvaneRubyExtension.CreateSimpleTextureMaterial(5) }
      assert_raises(ArgumentError) { KorvaneRubyExtension.CreateSimpleTextureMaterial("a\0.png") }
      assert_raises(ArgumentError) do
        KorvaneRubyExtension.CreateSimpleTextureMaterial("a\xff.png".b)
      end
    end
    assert_equal ["EndOfData"], objects
  end

  def test_a_double_sided_material
    objects = exported do
      assert_nil KorvaneSendDoubleSidedMaterial(KVDoubleSidedMaterial.new(30, 10, 20))
      assert_raises(TypeError) do
        KorvaneSendDoubleSidedMaterial(KVDoubleSidedMaterial.new(30, nil, 20))
      end
      assert_raises(RangeError) do
        KorvaneSendDoubleSidedMaterial(KVDoubleSidedMaterial.new(2**32, 10, 20))
      end
    end
    assert_equal ["DoubleSided id=30 front=10 back=20 use=1,1 weight=0", "EndOfData"], objects
  end

  def test_without_a_connection_each_raises_its_message_and_draws_no_map_ids
    KorvaneClearScene()
    before = KorvaneGetNextItemID()
    cases = [
      [-> { KorvaneSendMaterialInstance(instance("a.png"), material) },
       "Send OrnPro material error"],
      [-> { KorvaneRubyExtension.CreateSimpleTextureMaterial("a.png") },
       "CreateSimpleTextureMaterial error"],
      [-> { KorvaneSendDoubleSidedMaterial(KVDoubleSidedMaterial.new(3, 1, 2)) },
       "Send double sided material error"],
    ]
    cases.each do |call, message|
      error = assert_raises(KVIOError, message) { call.call }
      assert_equal message, error.message
    end
    assert_equal before + 2, KorvaneGetNextItemID(),
                 "only the simple texture material's id, drawn before its first send"
  end
end
