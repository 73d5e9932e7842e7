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
    assert_equal [6, 36, 240, 36], meshes.map { |line| field(line, "points").to_i },
                 "ground, cube, 80-triangle sphere, the cube's copy"
    assert_equal 1, objects.grep(/\AGroup/).size
    assert_equal 3, objects.grep(/\AMultiSub/).size, "the copy reuses the cube's"
    material = objects.grep(/\AOrn/).first[/id=(\d+)/, 1]
    assert_equal [material], objects.grep(/\AMultiSub/).map { |line| field(line, "materials") }.uniq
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
end
