require "fake_renderer"

# Meshes, groups and item ids, as the fake renderer decodes them.
class SceneTest < Minitest::Test
  include FakeRendererHelper

  def setup
    super
    KorvaneClearPolygonMeshes()
  end

  def triangle(material_id, x = 0)
    KVTriangle.new([[x, 0, 0], [x + 1, 0, 0], [x, 1, 0]], material_id)
  end

  def add_mesh(id, material_ids)
    KorvaneAddPolygonMesh(id)
    material_ids.each_with_index { |material, i| KorvaneAddTriangleToMesh(id, triangle(material, i)) }
  end

  def test_one_sub_mesh_per_material_in_ascending_order
    objects = exported do
      add_mesh(1, [7, 3, 7])
      KorvaneFinishPolygonMesh(1)
    end
    mesh, multi_sub, attributes = objects
    assert_equal "9", field(mesh, "points")
    assert_equal "0:1;1:0,2;", field(mesh, "submeshes")
    assert_equal "9", field(mesh, "smoothing")
    assert_equal "3,7", field(multi_sub, "materials")
    multi_sub_id = multi_sub[/id=(\d+)/, 1]
    assert_equal "SetAttributes node=1 material=#{multi_sub_id}", attributes
  end

  def test_an_unchanged_mesh_is_sent_once_and_its_duplicates_share_one_multi_sub
    objects = exported do
      add_mesh(1, [5])
      KorvaneFinishPolygonMesh(1)
      KorvaneFinishPolygonMesh(1)
      KorvaneDuplicatePolygonMesh(2, 1)
      KorvaneDuplicatePolygonMesh(3, 1)
    end
    meshes = objects.grep(/\APolygonMesh/).map { |line| line[/id=(\d+)/, 1] }
    assert_equal %w[1 2 3], meshes, "the second finish of an unchanged mesh is not written"
    assert_equal 1, objects.grep(/\AMultiSub/).size
    multi_sub_id = objects.grep(/\AMultiSub/).first[/id=(\d+)/, 1]
    assert_equal %w[1 1 2 3], objects.grep(/\ASetAttributes/).map { |l| l[/node=(\d+)/, 1] }
    assert_equal [multi_sub_id], objects.grep(/\ASetAttributes/).map { |l| l[/material=(\d+)/, 1] }.uniq
  end

  def test_triangles_added_after_the_first_send_are_not_sent
    objects = exported do
      add_mesh(1, [5])
      KorvaneDuplicatePolygonMesh(9, 1)
      KorvaneAddTriangleToMesh(1, triangle(5, 4))
      KorvaneFinishPolygonMesh(1)
    end
    assert_equal %w[3 3], objects.grep(/\APolygonMesh/).map { |line| field(line, "points") }
    assert_equal 1, objects.grep(/\AMultiSub/).size, "the first send, a duplicate, sent it"
  end

  def test_a_deleted_node_is_sent_again_in_full
    objects = exported do
      add_mesh(1, [5])
      KorvaneFinishPolygonMesh(1)
      KorvaneDeleteNode(1)
      KorvaneFinishPolygonMesh(1)
    end
    assert_equal ["PolygonMesh", "MultiSub", "SetAttributes", "DeleteNode", "PolygonMesh",
                  "SetAttributes", "EndOfData"], objects.map { |line| line.split.first }
  end

  def test_an_empty_mesh_is_sent_with_an_empty_multi_sub
    objects = exported do
      KorvaneAddPolygonMesh(4)
      KorvaneFinishPolygonMesh(4)
    end
    assert_match(/\APolygonMesh id=4 points=0 faces=0 submeshes= /, objects[0])
    assert_equal "", field(objects[1], "materials")
  end

  def test_the_multi_sub_takes_the_next_item_id
    exported do
      KorvaneClearScene()
      assert_equal 65_536, KorvaneGetNextItemID()
      add_mesh(1, [5])
      KorvaneFinishPolygonMesh(1)
      assert_equal 65_538, KorvaneGetNextItemID()
    end
  end

  # A clear restarts the item ids, so the multi-sub id a mesh took before may name another item
  # now: the mesh sent again sends its multi-sub again under a new id.
  def test_a_mesh_sent_after_a_clear_sends_its_multi_sub_again
    objects = exported do
      add_mesh(1, [5])
      KorvaneFinishPolygonMesh(1)
      KorvaneClearScene()
      KorvaneSendDefaultMaterial(KVMaterial.new(KorvaneGetNextItemID()))
      KorvaneFinishPolygonMesh(1)
    end
    cleared = objects.index { |line| line.start_with?("ClearScene") }
    refute_nil cleared, objects.inspect
    after = objects[cleared..]
    multi_subs = after.grep(/\AMultiSub/)
    assert_equal 1, multi_subs.size, after.inspect
    multi_sub_id = multi_subs.first[/id=(\d+)/, 1]
    assert_equal ["SetAttributes node=1 material=#{multi_sub_id}"], after.grep(/\ASetAttributes/)
    refute_equal "65536", multi_sub_id, "that id went to the material sent first"
  end

  # Texture coordinates: u and v are scaled and divided by w; a coordinate that is not finite
  # becomes (1, 1, 1) before that.
  def test_texture_coordinates
    t = triangle(5)
    t.uvs = [[0.5, 0.25, 2], [Float::NAN, 0, 1], [1, 1, 0]]
    t.back_uvs = [[1, 1, 1], [2, 2, 1], [Float::INFINITY, 0, 1]]
    t.frontScaleUVW = nil
    t.backScaleUVW = KVVector.new(2, 3, 4)
    objects = exported do
      KorvaneAddPolygonMesh(1)
      KorvaneAddTriangleToMesh(1, t)
      KorvaneFinishPolygonMesh(1)
    end
    assert_equal "0.25,0.125,2;1,1,1;inf,inf,0;", field(objects[0], "uv0")
    assert_equal "2,3,1;4,6,1;2,3,1;", field(objects[0], "uv1")
  end

  # Integers, floats and any other Numeric read as their values, a big integer and a float
  # beyond the float range included.
  def test_numbers_of_every_kind
    t = triangle(5)
    t.uvs = [[3, 0.5, 1], [Rational(1, 4), 2**70, 1], [-7, 1e100, 1]]
    objects = exported do
      KorvaneAddPolygonMesh(1)
      KorvaneAddTriangleToMesh(1, t)
      KorvaneFinishPolygonMesh(1)
    end
    assert_equal "3,0.5,1;0.25,1.18059162e+21,1;1,1,1;", field(objects[0], "uv0")
  end

  # Plain Arrays of Integers and Floats are read in place; anything else through to_a and the
  # interpreter's conversions, also when only the last value read needs them. Every form of
  # the same triangle gives the same mesh.
  def test_every_form_of_a_triangle_gives_the_same_mesh
    points = [[1, 2.5, -3], [4, 5, 6], [7, 8, 9.25]]
    uvs = [[0.5, 0.25, 2], [Float::NAN, 0, 1], [1, 1, 0]]
    back_uvs = [[1, 1, 1], [2, 2, 1], [3, 0, 4]]
    vectors = ->(rows) { rows.map { |row| KVVector.new(*row) } }
    forms = {
      "plain Arrays" => ->(t) {},
      "host vectors" => lambda do |t|
        t.points = vectors.call(points)
        t.normals = vectors.call(t.normals)
        t.uvs = vectors.call(uvs)
        t.back_uvs = vectors.call(back_uvs)
        t.frontScaleUVW = KVVector.new(2, 4, 9)
      end,
      "Rationals" => ->(t) { t.points = [[1, Rational(5, 2), -3], [4, 5, 6], [7, 8, Rational(37, 4)]] },
      "all plain but the last back coordinate" => ->(t) { t.back_uvs = back_uvs.first(2) + [KVVector.new(3, 0, 4)] },
      "all plain but the back scale" => ->(t) { t.backScaleUVW = KVVector.new(1, 1, 1) },
      "an unset back scale and more variables" => lambda do |t|
        t.remove_instance_variable(:@backScaleUVW)
        t.instance_variable_set(:@layer, "Layer0")
      end,
    }
    forms.each do |name, reform|
      t = KVTriangle.new(points.map(&:dup), 6, normal: [0, 0.5, 1])
      t.uvs = uvs.map(&:dup)
      t.back_uvs = back_uvs.map(&:dup)
      t.frontScaleUVW = [2, 4, 9]
      reform.call(t)
      objects = exported do
        KorvaneAddPolygonMesh(1)
        KorvaneAddTriangleToMesh(1, t)
        KorvaneFinishPolygonMesh(1)
      end
      assert_equal "1,2.5,-3;4,5,6;7,8,9.25;", field(objects[0], "positions"), name
      assert_equal "0,0.5,1;0,0.5,1;0,0.5,1;", field(objects[0], "normals"), name
      assert_equal "0.5,0.5,2;2,4,1;inf,inf,0;", field(objects[0], "uv0"), name
      assert_equal "1,1,1;2,2,1;0.75,0,4;", field(objects[0], "uv1"), name
      assert_equal "6", field(objects[1], "materials"), name
    end
  end

  # Material ids by the interpreter's unsigned conversion: -1 wraps to the largest, 2**32 is
  # out of range.
  def test_material_ids_at_the_ends_of_the_range
    objects = exported do
      KorvaneAddPolygonMesh(1)
      [0, 4_294_967_295, -1].each { |id| KorvaneAddTriangleToMesh(1, triangle(id)) }
      assert_raises(RangeError) { KorvaneAddTriangleToMesh(1, triangle(2**32)) }
      KorvaneFinishPolygonMesh(1)
    end
    assert_equal "0:0;1:1,2;", field(objects[0], "submeshes")
    assert_equal "0,4294967295", field(objects[1], "materials")
  end

  def test_a_malformed_triangle_raises_and_is_not_added
    bad = {
      "two points" => ->(t) { t.points = t.points.first(2) },
      "points not an Array" => ->(t) { t.points = nil },
      "a normal with two numbers" => ->(t) { t.normals = [[0, 0], [0, 0, 1], [0, 0, 1]] },
      "a scale of two numbers" => ->(t) { t.frontScaleUVW = [1, 2] },
    }
    objects = exported do
      KorvaneAddPolygonMesh(1)
      bad.each do |name, spoil|
        t = triangle(5)
        spoil.call(t)
        assert_raises(ArgumentError, name) { KorvaneAddTriangleToMesh(1, t) }
      end
      t = triangle(5)
      t.points = [["a", 0, 0], [1, 0, 0], [0, 1, 0]]
      assert_raises(TypeError) { KorvaneAddTriangleToMesh(1, t) }
      t = triangle(5)
      t.doubleMatItemID = nil
      assert_raises(TypeError) { KorvaneAddTriangleToMesh(1, t) }
      KorvaneFinishPolygonMesh(1)
    end
    assert_equal "0", field(objects[0], "points")
  end

  def test_unknown_meshes
    KorvaneAddPolygonMesh(1)
    KorvaneRemovePolygonMesh(1)
    KorvaneRemovePolygonMesh(77)
    KorvaneRemoveGroup(77)
    error = assert_raises(RuntimeError) { KorvaneAddTriangleToMesh(1, triangle(5)) }
    assert_equal "AddTriangleToMeshError: No such mesh", error.message
    error = assert_raises(RuntimeError) { KorvaneFinishPolygonMesh(1) }
    assert_equal "FinishPolygonMeshError: No such mesh", error.message
    assert_nil KorvaneDuplicatePolygonMesh(2, 1)
    KorvaneAddPolygonMesh(3)
    KorvaneClearPolygonMeshes()
    assert_raises(RuntimeError) { KorvaneFinishPolygonMesh(3) }
  end

  def test_a_stored_mesh_without_a_connection_raises_and_stays
    add_mesh(1, [5])
    error = assert_raises(KVIOError) { KorvaneFinishPolygonMesh(1) }
    assert_equal "Connection lost", error.message
    assert_raises(KVIOError) { KorvaneDuplicatePolygonMesh(2, 1) }
    objects = exported { KorvaneFinishPolygonMesh(1) }
    assert_equal %w[PolygonMesh MultiSub SetAttributes EndOfData],
                 objects.map { |line| line.split.first }
  end

  def test_groups_are_camera_aligned_only_for_true
    objects = exported do
      KorvaneAddGroup(10, true)
      KorvaneAddGroup(11, 1)
      KorvaneAddGroup(12, nil)
    end
    assert_equal ["Group id=10 aligned=1", "Group id=11 aligned=0", "Group id=12 aligned=0"],
                 objects.first(3)
  end
end
