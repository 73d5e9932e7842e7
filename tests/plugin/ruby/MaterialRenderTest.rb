require "test_helper"
require "real_renderer"
require "host_objects"
require "KorvaneRubyExtension"
require "open3"
require "zlib"

# Materials sent by the extension and rendered by the real headless renderer: a 4 x 4 quad in
# z = 0 under a point light, 64 x 64 pixels, no tone mapping, gamma 1, saved as EXR and read
# back through the image probe.
class MaterialRenderTest < Minitest::Test
  include KorvaneRubyExtension
  include RealRenderer

  IMAGE_PROBE = ENV.fetch("KORVANE_IMAGE_PROBE")
  SIZE = 64
  # Only keeps a broken render from hanging the suite.
  RENDER_LIMIT_SECONDS = 300

  def setup
    @folder = Dir.mktmpdir("render", KORVANE_TEST_ROOT)
    KorvaneSetInterfacePath(@folder)
    $bumpMultiplier = 1.0
    $bumpScale = 1.0
    $bumpMethod = :regular
  end

  def teardown
    KorvaneSetInputGamma(1.0)
    KorvaneDisconnect()
    end_renderers_of(@folder)
  end

  def plain(colour, **settings)
    KVMaterialSettings.new(colour: colour, specular_color: [0, 0, 0], reflectivity: 0.0,
                           roughness: 0.0, **settings)
  end

  # Starts a headless renderer for this render, sends the scene that the block's materials
  # complete, and returns the saved image as rows of [r, g, b, a]. The block returns the quad's
  # material id. view: :above or :below, the camera and the light on that side; far: the light
  # 1000 units away, so the quad is lit evenly.
  def render(name, view: :above, far: false)
    out = File.join(@folder, "#{name}.exr")
    launched = with_renderer_on_path { KorvaneInitialise() }
    assert_equal true, launched, "a renderer of this build was started"
    KorvaneClearScene()
    KorvaneClearPolygonMeshes()
    KorvaneSendRenderResolution(SIZE, SIZE)
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 4, max_samples: 16))
    exposure = KVExposureSettings.new(tone_mapper_type: 2, automatic: false)
    # The renderer scales saturation by 1 + this value: 0 leaves colours as they are.
    exposure.saturation = 0.0
    KorvaneSetExposureControlSettings(exposure)
    KorvaneSetGammaSettings(KVGammaSettings.new(input: 1.0, output: 1.0, display: 1.0))
    KorvaneSetGIOptions(KVGIOptions.new(enabled: false))
    material = yield
    send_quad(material)
    height = view == :above ? 3.0 : -3.0
    camera = KorvaneGetNextItemID()
    KorvaneSendCamera(KVCamera.new(id: camera, fov: 45, aspect_ratio: 1.0,
                                   matrix: KVMatrix.look_at([0, 0, height], [0, 0, 0], [0, 1, 0])))
    light = KorvaneGetNextItemID()
    # The light's radius is the distance its intensity holds to.
    distance = far ? 1000.0 : 3.0
    KorvaneSendPointLight(KVLight.new(light, KVLightProperties.new(intensity: 500,
                                                                   radius: distance),
                                      cast_shadows: false))
    KorvaneSetTransform(KVItem.new(light),
                        KVMatrix.translation(0, 0, view == :above ? distance : -distance))
    KorvaneSetParent(light, 0)
    KorvaneCommit()
    KorvaneSaveRenderedImageAs(out, true)
    KorvaneDisconnect()
    read_image(wait_for_file(out))
  end

  # Texture coordinates run from 0 to 1 across the quad, v upwards in y.
  def send_quad(material)
    mesh = KorvaneGetNextItemID()
    KorvaneAddPolygonMesh(mesh)
    corners = { [-2, -2] => [0, 0], [2, -2] => [1, 0], [2, 2] => [1, 1], [-2, 2] => [0, 1] }
    [[[-2, -2], [2, -2], [2, 2]], [[-2, -2], [2, 2], [-2, 2]]].each do |triangle|
      points = triangle.map { |x, y| [x, y, 0] }
      face = KVTriangle.new(points, material)
      face.uvs = triangle.map { |corner| corners[corner] + [1] }
      face.back_uvs = face.uvs
      KorvaneAddTriangleToMesh(mesh, face)
    end
    KorvaneFinishPolygonMesh(mesh)
    KorvaneSetParent(mesh, 0)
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
    width, height = lines.first.split.map(&:to_i)
    assert_equal [SIZE, SIZE], [width, height]
    pixels = lines.drop(1).map { |line| line.split.map(&:to_f) }
    pixels.each_slice(width).to_a
  end

  def channel_sum(image, channel)
    image.flatten(1).sum { |pixel| pixel[channel] }
  end

  # Diffuse light is linear in the colour, so the two images differ by the ratio of the colours
  # after the input gamma: 0.5 ** 2.2 / 0.5.
  def test_the_input_gamma_scales_the_diffuse_colour
    linear = render("gamma1") do
      KorvaneSendMaterialInstance(KVMaterialInstance.new(100), plain([0.5, 0.5, 0.5]))
      100
    end
    KorvaneSetInputGamma(2.2)
    corrected = render("gamma22") do
      KorvaneSendMaterialInstance(KVMaterialInstance.new(100), plain([0.5, 0.5, 0.5]))
      100
    end
    assert_operator channel_sum(linear, 0), :>, 0, "the quad is lit"
    ratio = channel_sum(corrected, 0) / channel_sum(linear, 0)
    assert_in_epsilon 0.43527528, ratio, 0.001
  end

  # The camera and the light on the front side see the front material alone (red 16 times its
  # blue), on the back side the back one.
  def test_a_double_sided_material_shows_each_side
    sides = %i[above below].map do |view|
      render("double-#{view}", view: view) do
        KorvaneSendMaterialInstance(KVMaterialInstance.new(101), plain([0.8, 0.05, 0.05]))
        KorvaneSendMaterialInstance(KVMaterialInstance.new(102), plain([0.05, 0.05, 0.8]))
        KorvaneSendDoubleSidedMaterial(KVDoubleSidedMaterial.new(103, 101, 102))
        103
      end
    end
    front, back = sides.map { |image| [channel_sum(image, 0), channel_sum(image, 2)] }
    assert_in_epsilon 16, front[0] / front[1], 0.01, "the red material seen from the front"
    assert_in_epsilon 16, back[1] / back[0], 0.01, "the blue material seen from the back"
  end

  # Under an even light a flat quad is one colour. The noise bump of an untextured material
  # tilts its normals away from the light, so most pixels darken, and a ten times stronger bump
  # (its amount times $bumpMultiplier) darkens them further.
  def test_an_untextured_noise_bump_varies_the_shading
    $bumpMultiplier = 2.0
    $bumpScale = 0.1
    $bumpMethod = :fractal
    images = [0.0, 0.5, 5.0].map do |bump|
      render("bump-#{bump}", far: true) do
        KorvaneSendMaterialInstance(KVMaterialInstance.new(104), plain([0.5, 0.5, 0.5],
                                                                      bump_amount: bump))
        104
      end
    end
    flat, bumped, strong = images.map { |image| image.flatten(1).map { |pixel| pixel[0] } }
    assert [flat, bumped, strong].flatten.all?(&:finite?)
    assert_operator flat.min, :>, 0
    assert_operator flat.max / flat.min, :<, 1.001, "the flat quad is evenly lit"
    assert_operator bumped.count { |v| v < flat.min }, :>, bumped.size / 2
    assert_operator bumped.max, :<=, flat.max
    assert_operator strong.min, :<, flat.min - 10 * (flat.min - bumped.min)
  end

  # An 8-bit PNG of rows of [r, g, b, a] pixels, the first row at the top.
  def write_png(path, rows)
    chunk = lambda do |type, data|
      [data.bytesize].pack("N") + type + data + [Zlib.crc32(type + data)].pack("N")
    end
    header = [rows.first.size, rows.size, 8, 6, 0, 0, 0].pack("NNCCCCC")
    raw = rows.map { |row| "\0" + row.flatten.pack("C*") }.join
    File.binwrite(path, "\x89PNG\r\n\x1a\n".b + chunk.call("IHDR", header) +
                        chunk.call("IDAT", Zlib::Deflate.deflate(raw)) + chunk.call("IEND", ""))
    path
  end

  # Four cells of 4 x 4 texels, so every filter reads one cell's texels at a cell's middle.
  def board(&cell)
    Array.new(8) { |y| Array.new(8) { |x| cell.call(x / 4, y / 4) } }
  end

  # The pixels at the middles of the image's quarters, which lie inside the quad's four cells.
  def quarter_middles(image)
    [8, SIZE - 9].product([8, SIZE - 9]).map { |y, x| image[y][x] }
  end

  # Which way the texture's rows and columns run on screen is the camera's business, so the
  # checks ask only that one diagonal's cells are black and the other's white.
  def test_a_simple_texture_material_shows_its_picture
    white = [255, 255, 255, 255]
    black = [0, 0, 0, 255]
    path = write_png(File.join(@folder, "board.png"), board { |x, y| (x + y).even? ? black : white })
    image = render("board", far: true) { KorvaneRubyExtension.CreateSimpleTextureMaterial(path) }
    reds = quarter_middles(image).map { |pixel| pixel[0] }
    dark, bright = [[reds[0], reds[3]], [reds[1], reds[2]]].sort_by(&:sum)
    assert dark.all? { |v| v <= 1.0 / 255 }, "black cells: #{reds.inspect}"
    assert bright.all? { |v| v > 25 * (1.0 / 255) }, "white cells: #{reds.inspect}"
  end

  # A PNG's alpha cuts the material out: where it is 0 the camera sees the background.
  def test_a_simple_texture_materials_alpha_cuts_it_out
    path = write_png(File.join(@folder, "half.png"),
                     board { |x, _| x.zero? ? [255, 255, 255, 255] : [255, 255, 255, 0] })
    image = render("half", far: true) { KorvaneRubyExtension.CreateSimpleTextureMaterial(path) }
    halves = [8, SIZE - 9].map { |x| (0...SIZE).map { |y| image[y][x] } }
    cut, kept = halves.sort_by { |column| column.sum { |pixel| pixel[3] } }
    # Nothing is behind the quad: the background is one transparent colour.
    assert_equal [cut.first], cut.uniq, "cut-out pixels show the background"
    assert_equal 0.0, cut.first[3]
    assert kept.all? { |pixel| pixel[3] == 1.0 && pixel[0] > 0 }, "the other half is opaque"
  end
end
