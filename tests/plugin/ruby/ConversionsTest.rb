require "test_helper"
require "KorvaneConversionsTest"

# The value conversions that the lighting presets and materials use, through a test extension.
class ConversionsTest < Minitest::Test
  Face = Struct.new(:a, :b, :c, :double_mat_id) do
    def initialize(*)
      super
      each_pair { |name, value| instance_variable_set("@#{name}", value) }
    end
  end
  Vector = Struct.new(:x, :y, :z) do
    def initialize(*)
      super
      each_pair { |name, value| instance_variable_set("@#{name}", value) }
    end
  end

  def test_faces_wrap_negative_indices_and_read_the_material_unsigned
    assert_equal [1, 2, 4_294_967_295], KorvaneConversionsTest.face(Face.new(1, 2, -1))
    assert_equal [[0, 1, 2, 7]], KorvaneConversionsTest.faces_and_ids([Face.new(0, 1, 2, 7)])
    assert_raises(RangeError) { KorvaneConversionsTest.faces_and_ids([Face.new(0, 1, 2, -7 - 2**32)]) }
    assert_raises(TypeError) { KorvaneConversionsTest.face(Face.new(0, nil, 2)) }
  end

  def test_face_arrays_append_and_must_be_arrays
    first = [Face.new(0, 1, 2), Face.new(3, 4, 5)]
    assert_equal [[0, 1, 2], [3, 4, 5], [6, 7, 8]],
                 KorvaneConversionsTest.face_arrays(first, [Face.new(6, 7, 8)])
    assert_equal [[0, 1, 2], [3, 4, 5]], KorvaneConversionsTest.face_arrays(first, [])
    assert_raises(TypeError) { KorvaneConversionsTest.face_arrays(Face.new(0, 1, 2), []) }
    assert_raises(TypeError) { KorvaneConversionsTest.faces_and_ids(nil) }
  end

  def test_coordinates_and_the_noise_table
    assert_equal [0.5, 2.0, -1.0], KorvaneConversionsTest.coord(Vector.new(0.5, 2, -1))
    { regular: 0, fractal: 1, turbulent: 2, "turbulent" => 0, nil => 0, other: 0 }.each do |value, type|
      assert_equal type, KorvaneConversionsTest.noise(value), value.inspect
    end
  end

  def test_the_parabola_through_three_points
    a, b, c = KorvaneConversionsTest.parabola([0, 0, 0.45, 4, 1, 8])
    assert_in_delta(-1.61616, a, 1e-4)
    assert_in_delta 9.61616, b, 1e-4
    assert_in_delta 0.0, c, 1e-5
    # It passes through each point, to float precision.
    [[0, 0], [0.45, 4], [1, 8]].each { |x, y| assert_in_delta y, a * x * x + b * x + c, 1e-4 }
  end
end
