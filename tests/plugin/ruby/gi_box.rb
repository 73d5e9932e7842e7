# Closed boxes of grey diffuse walls with a red and a green side and blocks on the floor, rendered
# by a renderer of this build started with a fixed seed, without tone mapping at gamma 1 and saved
# as EXR. The indirect light is the GI render less a direct-only render of the same session; it is
# averaged over regions of the image that hold open walls, creases and the blocks' contacts with
# the floor. POINT_LIT has one block and a point light under the ceiling; BLOCKS a short and a
# tall block under an area light in the ceiling.
require "KorvaneRubyExtension"
require "host_objects"
require "open3"
require "seeded_renderer"

module GIBox
  extend KorvaneRubyExtension
  extend self

  SIZE = 128
  GREY = [0.7, 0.7, 0.7].freeze
  RED = [0.7, 0.1, 0.1].freeze
  GREEN = [0.1, 0.7, 0.1].freeze

  # What a box holds: its blocks (min and max corners), its light, the pixel rectangles
  # [x0, y0, x1, y1) (y down) of the regions compared, each with what it holds, and the file of
  # its converged region means.
  Scene = Struct.new(:name, :blocks, :send_light, :regions, :converged_path, keyword_init: true) do
    # The converged indirect luminance of every pixel, beside the region means.
    def converged_pixels_path
      converged_path.sub(/\.txt\z/, "_pixels.txt")
    end
  end

  POINT_LIT = Scene.new(
    name: "gi-box",
    blocks: [[[-0.7, 0.1, 0.0], [-0.1, 0.7, 0.6]]],
    send_light: lambda do
      light = KorvaneGetNextItemID()
      KorvaneSendPointLight(KVLight.new(light, KVLightProperties.new(intensity: 500, radius: 1)))
      KorvaneSetTransform(KVItem.new(light), KVMatrix.translation(0.0, 0.2, 1.8))
      KorvaneSetParent(light, 0)
    end,
    regions: {
      "back wall" => [56, 8, 96, 40],
      "back wall and floor crease" => [64, 82, 104, 94],
      "back and green walls' crease" => [104, 16, 118, 72],
      "back and red walls' crease" => [8, 8, 22, 60],
      "floor beside the block" => [58, 92, 72, 122],
      "block's foot" => [18, 110, 54, 122],
      "whole image" => [0, 0, 128, 128],
    }.freeze,
    converged_path: File.join(__dir__, "gi_box_converged.txt")
  )
  # A short block at the front right and a tall one at the back left, under a square area light
  # in the middle of the ceiling.
  BLOCKS = Scene.new(
    name: "gi-blocks",
    blocks: [[[0.15, -0.1, 0.0], [0.7, 0.45, 0.5]], [[-0.7, 0.25, 0.0], [-0.15, 0.8, 1.1]]],
    send_light: lambda do
      light = KorvaneGetNextItemID()
      KorvaneSendAreaLight(KVLight.new(light, KVLightProperties.new(intensity: 500, width: 0.5,
                                                                   height: 0.5)))
      KorvaneSetTransform(KVItem.new(light), KVMatrix.translation(0.0, 0.0, 1.99))
      KorvaneSetParent(light, 0)
    end,
    regions: {
      "back wall" => [64, 8, 104, 40],
      "red wall" => [0, 8, 8, 40],
      "green wall" => [118, 16, 128, 64],
      "back and red walls' crease" => [10, 0, 18, 36],
      "back and green walls' crease" => [110, 0, 118, 40],
      "back wall and floor crease" => [58, 84, 72, 92],
      "floor between the blocks" => [58, 94, 72, 110],
      "tall block's front" => [16, 48, 50, 100],
      "tall block's foot" => [16, 104, 52, 116],
      "short block's top" => [80, 80, 120, 94],
      "short block's front" => [80, 100, 120, 124],
      "short block's foot" => [68, 112, 76, 128],
      "whole image" => [0, 0, 128, 128],
    }.freeze,
    converged_path: File.join(__dir__, "gi_blocks_converged.txt")
  )
  SCENES = [POINT_LIT, BLOCKS].to_h { |scene| [scene.name, scene] }.freeze
  REGIONS = POINT_LIT.regions
  CONVERGED_PATH = POINT_LIT.converged_path

  # The box spans -1..1 in x and y and 0..2 in z; the camera looks along +y and a little down from
  # just inside the front wall. Faces are wound so that their normals point into the box.
  def send_box(blocks)
    grey, red, green = [[101, GREY], [102, RED], [103, GREEN]].map do |id, colour|
      KorvaneSendMaterialInstance(KVMaterialInstance.new(id),
                                  KVMaterialSettings.new(colour: colour, specular_color: [0, 0, 0],
                                                         reflectivity: 0.0))
      id
    end
    quads = [
      [[[-1, -1, 0], [-1, 1, 0], [1, 1, 0], [1, -1, 0]], grey],    # floor
      [[[-1, -1, 2], [1, -1, 2], [1, 1, 2], [-1, 1, 2]], grey],    # ceiling
      [[[-1, 1, 0], [-1, 1, 2], [1, 1, 2], [1, 1, 0]], grey],      # back
      [[[-1, -1, 0], [1, -1, 0], [1, -1, 2], [-1, -1, 2]], grey],  # front
      [[[-1, -1, 0], [-1, -1, 2], [-1, 1, 2], [-1, 1, 0]], red],   # left
      [[[1, -1, 0], [1, 1, 0], [1, 1, 2], [1, -1, 2]], green],     # right
    ]
    quads += blocks.flat_map { |min, max| block(min, max).map { |quad| [quad, grey] } }
    quads.each { |corners, material| send_quad(corners, material) }
  end

  # The five faces of an axis-aligned block standing on the floor, wound outwards.
  def block(min, max)
    x0, y0, z0 = min
    x1, y1, z1 = max
    [[[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]],
     [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]],
     [[x1, y0, z0], [x1, y1, z0], [x1, y1, z1], [x1, y0, z1]],
     [[x1, y1, z0], [x0, y1, z0], [x0, y1, z1], [x1, y1, z1]],
     [[x0, y1, z0], [x0, y0, z0], [x0, y0, z1], [x0, y1, z1]]]
  end

  def send_quad(corners, material)
    mesh = KorvaneGetNextItemID()
    KorvaneAddPolygonMesh(mesh)
    [[0, 1, 2], [0, 2, 3]].each do |triangle|
      KorvaneAddTriangleToMesh(mesh, KVTriangle.new(triangle.map { |i| corners[i] }, material))
    end
    KorvaneFinishPolygonMesh(mesh)
    KorvaneSetParent(mesh, 0)
  end

  # memory_mb is the trace options' memory limit, which bounds the photons.
  def send_scene(memory_mb, scene = POINT_LIT)
    KorvaneClearScene()
    KorvaneSendRenderResolution(SIZE, SIZE)
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 4, max_samples: 4,
                                              melt_allocation: memory_mb))
    exposure = KVExposureSettings.new(tone_mapper_type: 2, automatic: false)
    KorvaneSetExposureControlSettings(exposure)
    KorvaneSetGammaSettings(KVGammaSettings.new(input: 1.0, output: 1.0, display: 1.0))
    send_box(scene.blocks)
    camera = KorvaneGetNextItemID()
    KorvaneSendCamera(KVCamera.new(id: camera, fov: 70, aspect_ratio: 1.0,
                                   matrix: KVMatrix.look_at([0, -0.98, 1.1], [0, 1, 0.6])))
    scene.send_light.call
  end

  # Renders the box direct only and then with each of gi_options_list in one session of a renderer
  # of this build started with seed; returns the images as rows of [r, g, b], the direct-only one
  # first.
  def render(renderer, probe, folder, seed, gi_options_list, memory_mb: 512, scene: POINT_LIT)
    paths = nil
    SeededRenderer.session(renderer, folder, seed) do
      send_scene(memory_mb, scene)
      paths = ([KVGIOptions.new(enabled: false)] + gi_options_list).each_with_index.map do |gi, i|
        KorvaneSetGIOptions(gi)
        KorvaneCommit()
        path = File.join(folder, "gi-box-#{i}.exr")
        KorvaneSaveRenderedImageAs(path, i == gi_options_list.size)
        path
      end
    end
    paths.map { |path| read_image(probe, path) }
  end

  def read_image(probe, path)
    output, status = Open3.capture2e(probe, path)
    raise "#{path}: #{output}" unless status.success?

    lines = output.lines
    raise "#{path}: size #{lines.first}" unless lines.first.split.map(&:to_i) == [SIZE, SIZE]

    lines.drop(1).map { |line| line.split.map(&:to_f).first(3) }.each_slice(SIZE).to_a
  end

  # The indirect luminance of every pixel: the GI image less the direct-only one.
  def indirect_image(direct, gi)
    gi.each_with_index.map do |row, y|
      row.each_with_index.map { |rgb, x| luminance(rgb) - luminance(direct[y][x]) }
    end
  end

  # The mean indirect luminance of each region of an indirect image.
  def indirect_means(image, regions = REGIONS)
    regions.transform_values do |x0, y0, x1, y1|
      image[y0...y1].sum { |row| row[x0...x1].sum } / ((x1 - x0) * (y1 - y0))
    end
  end

  # The mean over pixels of |indirect - converged| / converged: the grain and the spots that
  # region means average away. Pixels whose converged light is not positive are left out.
  def mean_relative_difference(image, converged)
    sum = 0.0
    count = 0
    converged.each_with_index do |row, y|
      row.each_with_index do |reference, x|
        next unless reference.positive?

        sum += (image[y][x] - reference).abs / reference
        count += 1
      end
    end
    sum / count
  end

  # Lines of "region<TAB>mean" after "#" comments.
  def read_means(path)
    File.readlines(path, chomp: true).reject { |line| line.start_with?("#") }.to_h do |line|
      name, mean = line.split("\t")
      [name, Float(mean)]
    end
  end

  def write_means(path, means, comment)
    File.write(path, "# #{comment}\n" + means.map { |name, mean| "#{name}\t#{mean}\n" }.join)
  end

  # A row of pixels a line, values separated by spaces, after "#" comments.
  def read_pixels(path)
    File.readlines(path, chomp: true).reject { |line| line.start_with?("#") }.map do |line|
      line.split.map { |value| Float(value) }
    end
  end

  def write_pixels(path, image, comment)
    File.write(path, "# #{comment}\n" +
                     image.map { |row| row.map { |v| format("%.5g", v) }.join(" ") + "\n" }.join)
  end

  def luminance(rgb)
    r, g, b = rgb
    0.2126 * r + 0.7152 * g + 0.0722 * b
  end
end
