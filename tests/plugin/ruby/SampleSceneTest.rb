require "fake_renderer"
require "sample_scene"

# The sample scene as the renderer would receive it; rendering it waits for the renderer.
class SampleSceneTest < Minitest::Test
  include FakeRendererHelper

  def test_the_sample_scene_is_well_formed
    out = File.join(@folder, "sample.png")
    objects = exported { SampleScene.send_sample_scene(out, true) }
    kinds = objects.map { |line| line.split.first }
    assert_equal "ClearScene", kinds.first
    assert_equal %w[Commit StartFinalImageTimer SaveImageAs EndOfData], kinds.last(4)
    assert_equal "ImageOptions width=640 height=360", objects.grep(/\AImageOptions/).first
    meshes = objects.grep(/\APolygonMesh/)
    assert_equal [6, 36, 6624, 36], meshes.map { |line| field(line, "points").to_i },
                 "ground, cube, 2,208-triangle sphere, the cube's copy"
    assert_equal 1, objects.grep(/\AGroup/).size
    assert_equal 3, objects.grep(/\AMultiSub/).size, "the copy reuses the cube's"
    ground, _, sphere = objects.grep(/\AMultiSub/).map { |line| field(line, "materials") }
    textures = objects.grep(/\ASetMap node=#{ground} slot=0 map=\d+/)
    assert_equal 1, textures.size, "the ground's diffuse colour is a texture"
    assert_operator field(objects.grep(/\AOrn id=#{sphere} /).first, "reflectivity").to_f, :>, 0,
                    "the sphere is glossy"
    group = objects.grep(/\AGroup/).first[/id=(\d+)/, 1]
    mesh_ids = meshes.map { |line| line[/id=(\d+)/, 1] }
    mesh_ids.each { |id| assert_includes objects, "SetParent parent=#{group} child=#{id}" }
    assert_includes objects, "SetParent parent=0 child=#{group}"
    assert_match(/cone=20,60,1/, objects.grep(/\ASpotLight/).first)
    assert_equal "1,1,1,1", field(objects.grep(/\APointLight/).first, "colour")
    %w[DirectionalLight SkyLight SketchUpBackground GlobalBackgroundAttributes MatteShadow
       Plane].each { |kind| assert_equal 1, kinds.count(kind), kind }
    assert_equal "SaveImageAs path=#{out} element=0 exit=1 continue=0",
                 objects.grep(/\ASaveImageAs/).first
  end

  # Tone mapped with automatic exposure and colours left as they are, with GI.
  def test_the_sample_settings
    objects = exported { SampleScene.send_sample_scene(File.join(@folder, "sample.png"), true) }
    exposure = field(objects.grep(/\AExposureControl/).first, "exposure").split(",")
    assert_equal %w[1 1 1], exposure.values_at(0, 3, 4), "tone mapped, automatic exposure"
    assert_equal %w[0 1], exposure.last(2), "neutral saturation and contrast"
    assert_equal "1", field(objects.grep(/\AGIOptions/).first, "gi").split(",").first
  end

  # Every corner carries the sphere's own normal there, so the shading has no facets.
  def test_the_sphere_is_smooth
    centre = SampleScene::SPHERE_CENTRE
    triangles = SampleScene.uv_sphere(centre, 2.0)
    assert_equal 2208, triangles.size
    triangles.each do |points, normals|
      points.zip(normals).each do |point, normal|
        expected = point.zip(centre).map { |p, c| (p - c) / 2.0 }
        expected.zip(normal).each { |e, n| assert_in_delta e, n, 1e-12 }
      end
    end
  end
end
