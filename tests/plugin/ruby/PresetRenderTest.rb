require "test_helper"
require "real_renderer"
require "seeded_renderer"
require "host_objects"
require "KorvaneRubyExtension"
require "open3"

# Lighting presets rendered by the real headless renderer: a red unit cube on the preset's
# shadow-catching ground, seen from a low camera so the top rows show the background. 48 x 48
# pixels, no tone mapping, gamma 1, saved as EXR and read back through the image probe. One
# renderer takes every preset of a test in turn, so a later preset must undo an earlier one.
class PresetRenderTest < Minitest::Test
  include KorvaneRubyExtension
  include RealRenderer

  IMAGE_PROBE = ENV.fetch("KORVANE_IMAGE_PROBE")
  SIZE = 48
  # Only keeps a broken render from hanging the suite.
  RENDER_LIMIT_SECONDS = 300
  SEED = 4_803
  RED = [0.8, 0.05, 0.05].freeze

  def setup
    @folder = Dir.mktmpdir("presets", KORVANE_TEST_ROOT)
    KorvaneSetInterfacePath(@folder)
  end

  def teardown
    KorvaneDisconnect()
    end_renderers_of(@folder)
  end

  # The cube spans -0.5..0.5 in x and y and 0..1 in z; its five visible faces in red.
  def send_cube
    KorvaneSendMaterialInstance(KVMaterialInstance.new(100),
                                KVMaterialSettings.new(colour: RED, specular_color: [0, 0, 0],
                                                       reflectivity: 0.0))
    mesh = KorvaneGetNextItemID()
    KorvaneAddPolygonMesh(mesh)
    faces = [[[0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], [[0, 0, 0], [1, 0, 0], [1, 0, 1], [0, 0, 1]],
             [[1, 0, 0], [1, 1, 0], [1, 1, 1], [1, 0, 1]], [[1, 1, 0], [0, 1, 0], [0, 1, 1], [1, 1, 1]],
             [[0, 1, 0], [0, 0, 0], [0, 0, 1], [0, 1, 1]]]
    faces.each do |face|
      corners = face.map { |x, y, z| [x - 0.5, y - 0.5, z] }
      [[0, 1, 2], [0, 2, 3]].each do |triangle|
        KorvaneAddTriangleToMesh(mesh, KVTriangle.new(triangle.map { |i| corners[i] }, 100))
      end
    end
    KorvaneFinishPolygonMesh(mesh)
    KorvaneSetParent(mesh, 0)
  end

  # Renders each presets object in turn in one session; returns the images as rows of [r, g, b].
  # One seed for every run: the renders' sample positions, and so the mix of the unlit face and
  # the ground in the pixels along the cube's edge, were new in each run, and now and then one
  # such pixel came out dark enough to count as a shadow.
  def render(presets_list)
    paths = []
    SeededRenderer.session(ENV.fetch("KORVANE_RENDERER"), @folder, SEED) do
      paths = send_renders(presets_list)
    end
    paths.map { |path| read_image(wait_for_file(path)) }
  end

  # Each preset committed and its image saved; the renderer exits after the last save.
  def send_renders(presets_list)
    KorvaneClearScene()
    KorvaneSendRenderResolution(SIZE, SIZE)
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 4, max_samples: 16))
    exposure = KVExposureSettings.new(tone_mapper_type: 2, automatic: false)
    exposure.saturation = 0.0
    KorvaneSetExposureControlSettings(exposure)
    KorvaneSetGammaSettings(KVGammaSettings.new(input: 1.0, output: 1.0, display: 1.0))
    KorvaneSetGIOptions(KVGIOptions.new(enabled: false))
    send_cube
    camera = KorvaneGetNextItemID()
    KorvaneSendCamera(KVCamera.new(id: camera, fov: 45, aspect_ratio: 1.0,
                                   matrix: KVMatrix.look_at([0, -5, 1.5], [0, 0, 0.8], [0, 0, 1])))
    presets_list.each_with_index.map do |presets, i|
      KorvaneSendLightingPresets(presets)
      KorvaneCommit()
      path = File.join(@folder, "preset#{i}.exr")
      KorvaneSaveRenderedImageAs(path, i == presets_list.size - 1)
      path
    end
  end

  def wait_for_file(path)
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + RENDER_LIMIT_SECONDS
    until File.exist?(path)
      flunk "no image at #{path}" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      sleep 0.05
    end
    path
  end

  def read_image(path)
    output, status = Open3.capture2e(IMAGE_PROBE, path)
    assert status.success?, output
    lines = output.lines
    assert_equal [SIZE, SIZE], lines.first.split.map(&:to_i)
    lines.drop(1).map { |line| line.split.map(&:to_f).first(3) }.each_slice(SIZE).to_a
  end

  def presets(mode, background = "USE_SKETCHUP_BACKGROUND", **settings)
    defaults = { sun_direction: KVVector.new(0.6, 0.3, 1.0), numSkylightSample: 16, ao_distance: 1.0 }
    KVLightingPresets.new(IBL_file: mode, bgFile: background, **defaults.merge(settings))
  end

  # The centre pixel lies on the cube's front face.
  def cube(image)
    image[SIZE / 2 + 4][SIZE / 2]
  end

  # The chalk render overrides every material with white; the next preset deletes the chalk
  # material, and with it the override.
  def test_chalk_greys_the_red_cube_and_the_sun_restores_it
    sun, chalk, sun_again = render([presets(""), presets("USE_CHALK_RENDER"), presets("")])
    [sun, sun_again].each do |image|
      r, g, b = cube(image)
      assert_operator r, :>, 8 * g, "red under the sun: #{cube(image)}"
      assert_operator r, :>, 8 * b
    end
    r, g, b = cube(chalk)
    assert_operator r, :>, 0.1, "the chalk cube is lit"
    assert_in_delta r, g, 1e-4 * r, "grey: #{cube(chalk)}"
    assert_in_delta r, b, 1e-4 * r
  end

  # With the sky off (@dark 0) only the sun lights the cube. From (0, -1, 1) it meets the front
  # face at 45 degrees: a diffuse face shows (rho / pi) E cos 45, E = @light = 20.
  def test_the_sun_lights_a_face_by_the_cosine_law
    image = render([presets("", sun_direction: KVVector.new(0, -1, 1), dark: 0)]).first
    cosine = Math.sqrt(0.5)
    RED.zip(cube(image)).each do |albedo, value|
      assert_in_epsilon albedo / Math::PI * 20 * cosine, value, 1e-3
    end
  end

  # The top row sees only the background: the grey of the chalk mode's lighting environment,
  # and black without a sky.
  def test_the_lighting_environment_background
    chalk, no_sky = render([presets("USE_CHALK_RENDER", "USE_LIGHTING_ENVIRONMENT"),
                            presets("NO_SKY", "USE_LIGHTING_ENVIRONMENT")])
    chalk.first.each { |pixel| pixel.each { |value| assert_in_delta 0.5, value, 1e-5 } }
    no_sky.first.each { |pixel| assert_equal [0.0, 0.0, 0.0], pixel }
  end

  # The same ground seen twice, lit by the sun alone (@dark 0): with a low sun to the right of
  # the cube its shadow falls on the ground to the left, in view; with the sun overhead it hides
  # under the cube. The matte ground shows the background elsewhere, so only the shadow tells
  # the two apart.
  def test_the_cube_casts_its_shadow_on_the_ground
    beside, overhead = render([presets("", sun_direction: KVVector.new(1, 0, 0.5), dark: 0),
                               presets("", sun_direction: KVVector.new(0, 0, 1), dark: 0)])
    ground = ->(image) { image.last(SIZE / 3).flatten(1) }
    pairs = ground.call(beside).zip(ground.call(overhead)).reject do |a, b|
      a[0] > 2 * a[1] || b[0] > 2 * b[1] # the red cube
    end
    darker = ->(x, y) { pairs.count { |pair| pair[x].sum < 0.5 * pair[y].sum } }
    assert_operator darker.call(0, 1), :>=, 10, "the shadow of the low sun"
    assert_equal 0, darker.call(1, 0), "no shadow in view with the sun overhead"
  end
end
