# A closed box of grey diffuse walls with a red and a green side and a block on the floor, lit by
# one point light under the ceiling, rendered by a renderer of this build started with a fixed
# seed, without tone mapping at gamma 1 and saved as EXR. The indirect light is the GI render less
# a direct-only render of the same session; it is averaged over regions of the image that hold
# open walls, creases and the block's contact with the floor.
require "KorvaneRubyExtension"
require "host_objects"
require "open3"
require "timeout"

module GIBox
  extend KorvaneRubyExtension
  extend self

  SIZE = 128
  # Only keeps a broken render from hanging its caller.
  RENDER_LIMIT_SECONDS = 1800
  GREY = [0.7, 0.7, 0.7].freeze
  RED = [0.7, 0.1, 0.1].freeze
  GREEN = [0.1, 0.7, 0.1].freeze

  # Pixel rectangles [x0, y0, x1, y1) (y down) of the regions compared, each with what it holds.
  REGIONS = {
    "back wall" => [56, 8, 96, 40],
    "back wall and floor crease" => [64, 82, 104, 94],
    "back and green walls' crease" => [104, 16, 118, 72],
    "back and red walls' crease" => [8, 8, 22, 60],
    "floor beside the block" => [58, 92, 72, 122],
    "block's foot" => [18, 110, 54, 122],
    "whole image" => [0, 0, 128, 128],
  }.freeze

  # The box spans -1..1 in x and y and 0..2 in z; the camera looks along +y and a little down from
  # just inside the front wall. Faces are wound so that their normals point into the box.
  def send_box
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
    quads += block([-0.7, 0.1, 0.0], [-0.1, 0.7, 0.6]).map { |quad| [quad, grey] }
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
  def send_scene(memory_mb)
    KorvaneClearScene()
    KorvaneSendRenderResolution(SIZE, SIZE)
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 4, max_samples: 4,
                                              melt_allocation: memory_mb))
    exposure = KVExposureSettings.new(tone_mapper_type: 2, automatic: false)
    KorvaneSetExposureControlSettings(exposure)
    KorvaneSetGammaSettings(KVGammaSettings.new(input: 1.0, output: 1.0, display: 1.0))
    send_box
    camera = KorvaneGetNextItemID()
    KorvaneSendCamera(KVCamera.new(id: camera, fov: 70, aspect_ratio: 1.0,
                                   matrix: KVMatrix.look_at([0, -0.98, 1.1], [0, 1, 0.6])))
    light = KorvaneGetNextItemID()
    KorvaneSendPointLight(KVLight.new(light, KVLightProperties.new(intensity: 500, radius: 1)))
    KorvaneSetTransform(KVItem.new(light), KVMatrix.translation(0.0, 0.2, 1.8))
    KorvaneSetParent(light, 0)
  end

  # Renders the box direct only and then with each of gi_options_list in one session of a renderer
  # of this build started with seed; returns the images as rows of [r, g, b], the direct-only one
  # first.
  def render(renderer, probe, folder, seed, gi_options_list, memory_mb: 512)
    KorvaneSetInterfacePath(folder)
    pid = Process.spawn(renderer, "--noui", "--seed", seed.to_s, "--interface-path", folder,
                        %i[out err] => File::NULL)
    begin
      wait_until_listening(pid, folder)
      raise "connected to a renderer that was already running" if KorvaneInitialise()

      send_scene(memory_mb)
      paths = ([KVGIOptions.new(enabled: false)] + gi_options_list).each_with_index.map do |gi, i|
        KorvaneSetGIOptions(gi)
        KorvaneCommit()
        path = File.join(folder, "gi-box-#{i}.exr")
        KorvaneSaveRenderedImageAs(path, i == gi_options_list.size)
        path
      end
      KorvaneDisconnect()
      # Told to exit after the last image, the renderer has saved them all once it ends.
      Timeout.timeout(RENDER_LIMIT_SECONDS) { Process.wait(pid) }
      pid = nil
      paths.map { |path| read_image(probe, path) }
    ensure
      begin
        Process.kill("TERM", pid) && Process.wait(pid) if pid
      rescue SystemCallError
        nil # it ended already, and was reaped
      end
    end
  end

  def wait_until_listening(pid, folder)
    Timeout.timeout(RENDER_LIMIT_SECONDS) do
      until Dir.glob(File.join(folder, "KorvaneClientToServerPipe*")).any?
        raise "the renderer ended before it listened: #{$?}" if Process.wait(pid, Process::WNOHANG)

        sleep 0.05
      end
    end
  end

  def read_image(probe, path)
    output, status = Open3.capture2e(probe, path)
    raise "#{path}: #{output}" unless status.success?

    lines = output.lines
    raise "#{path}: size #{lines.first}" unless lines.first.split.map(&:to_i) == [SIZE, SIZE]

    lines.drop(1).map { |line| line.split.map(&:to_f).first(3) }.each_slice(SIZE).to_a
  end

  # The mean indirect luminance of each region: the GI image less the direct-only one.
  def indirect_means(direct, gi)
    REGIONS.transform_values do |x0, y0, x1, y1|
      sum = 0.0
      (y0...y1).each do |y|
        (x0...x1).each do |x|
          sum += luminance(gi[y][x]) - luminance(direct[y][x])
        end
      end
      sum / ((x1 - x0) * (y1 - y0))
    end
  end

  CONVERGED_PATH = File.join(__dir__, "gi_box_converged.txt")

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

  def luminance(rgb)
    r, g, b = rgb
    0.2126 * r + 0.7152 * g + 0.0722 * b
  end
end
