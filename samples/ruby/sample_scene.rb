# The sample scene: a glossy red sphere, smooth and finely tessellated, beside a cube and a copy
# of it on a chequered ground, seen at 45 degrees under the sun and sky of a lighting preset, with
# a point light and a spot light aimed at the sphere, whose photons give the global illumination.
# Automatic exposure with neutral saturation. send_sample_scene sends it over a connection the
# caller has opened and asks the renderer to save the image to out_path; the ground's texture is
# written beside it.
require "KorvaneRubyExtension"
require "host_objects"
require "zlib"

module SampleScene
  extend KorvaneRubyExtension
  extend self

  WIDTH = 640
  HEIGHT = 360
  SPHERE_CENTRE = [0.0, 0.0, 1.0].freeze
  # Enough facets that the silhouette reads as round at this size.
  SPHERE_SEGMENTS = 48
  SPHERE_RINGS = 24
  GROUND_HALF_SIZE = 12.0
  TILE_SIZE = 1.5

  # The twelve triangles of an axis-aligned box, wound outwards.
  def box(min, max)
    x0, y0, z0 = min
    x1, y1, z1 = max
    corners = [[x0, y0, z0], [x1, y0, z0], [x1, y1, z0], [x0, y1, z0],
               [x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]]
    quads = [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]]
    quads.flat_map do |a, b, c, d|
      [[corners[a], corners[b], corners[c]], [corners[a], corners[c], corners[d]]]
    end
  end

  # A latitude-longitude sphere as [points, normals] per triangle, wound outwards; each corner
  # carries the sphere's own normal there, so the shading is smooth across the facets.
  def uv_sphere(centre, radius, segments = SPHERE_SEGMENTS, rings = SPHERE_RINGS)
    corner = lambda do |i, j|
      theta = Math::PI * j / rings
      phi = 2 * Math::PI * i / segments
      normal = [Math.sin(theta) * Math.cos(phi), Math.sin(theta) * Math.sin(phi), Math.cos(theta)]
      [centre.zip(normal).map { |c, n| c + radius * n }, normal]
    end
    (0...rings).flat_map do |j|
      (0...segments).flat_map do |i|
        a, b, c, d = corner.call(i, j), corner.call(i, j + 1), corner.call(i + 1, j + 1),
                     corner.call(i + 1, j)
        triangles = []
        triangles << [a, b, c] unless j == rings - 1
        triangles << [a, c, d] unless j.zero?
        triangles.map { |tri| tri.transpose }
      end
    end
  end

  def send_mesh(id, triangles, material_id)
    KorvaneAddPolygonMesh(id)
    triangles.each { |points| KorvaneAddTriangleToMesh(id, KVTriangle.new(points, material_id)) }
    KorvaneFinishPolygonMesh(id)
  end

  def send_smooth_mesh(id, triangles, material_id)
    KorvaneAddPolygonMesh(id)
    triangles.each do |points, normals|
      triangle = KVTriangle.new(points, material_id)
      triangle.normals = normals
      KorvaneAddTriangleToMesh(id, triangle)
    end
    KorvaneFinishPolygonMesh(id)
  end

  # The ground quad, its texture repeated once per tile.
  def send_ground(id, material_id)
    h = GROUND_HALF_SIZE
    repeats = 2 * h / (2 * TILE_SIZE)
    uv = ->(x, y) { [(x + h) / (2 * h) * repeats, (y + h) / (2 * h) * repeats, 1] }
    KorvaneAddPolygonMesh(id)
    [[[-h, -h], [h, -h], [h, h]], [[-h, -h], [h, h], [-h, h]]].each do |corners|
      triangle = KVTriangle.new(corners.map { |x, y| [x, y, 0] }, material_id)
      triangle.uvs = corners.map { |x, y| uv.call(x, y) }
      triangle.back_uvs = triangle.uvs
      KorvaneAddTriangleToMesh(id, triangle)
    end
    KorvaneFinishPolygonMesh(id)
  end

  # A PNG of two by two light and dark stone tiles with a thin grout line, made here so the
  # sample needs no file of its own.
  def write_tiles(path, size = 64)
    light = [200, 190, 170]
    dark = [120, 112, 100]
    grout = [70, 66, 60]
    half = size / 2
    rows = Array.new(size) do |y|
      Array.new(size) do |x|
        next grout if (x % half).zero? || (y % half).zero?

        ((x / half) + (y / half)).even? ? light : dark
      end
    end
    chunk = lambda do |type, data|
      [data.bytesize].pack("N") + type + data + [Zlib.crc32(type + data)].pack("N")
    end
    header = [size, size, 8, 2, 0, 0, 0].pack("NNCCCCC")
    raw = rows.map { |row| "\0" + row.flatten.pack("C*") }.join
    File.binwrite(path, "\x89PNG\r\n\x1a\n".b + chunk.call("IHDR", header) +
                        chunk.call("IDAT", Zlib::Deflate.deflate(raw)) + chunk.call("IEND", ""))
    path
  end

  def send_material(settings)
    id = KorvaneGetNextItemID()
    KorvaneSendMaterialInstance(KVMaterialInstance.new(id), settings)
    id
  end

  # A frame at position whose -z axis points at target: lights shine along their own -z.
  def aimed_at(position, target)
    back = KVMatrix.normalise(position.zip(target).map { |p, q| p - q })
    side = KVMatrix.normalise(KVMatrix.cross([0, 0, 1], back))
    side = [1.0, 0.0, 0.0] if side.any?(&:nan?)
    up = KVMatrix.cross(back, side)
    KVMatrix.new(KVVector.new(*side), KVVector.new(*up), KVVector.new(*back),
                 KVVector.new(*position))
  end

  def exposure
    settings = KVExposureSettings.new(tone_mapper_type: 1, automatic: true)
    # The log-average luminance lands here in display terms: mid-range rather than dark.
    settings.middleGrey = 0.65
    settings.saturation = 0.0
    settings
  end

  def send_settings
    KorvaneSendRenderResolution(WIDTH, HEIGHT)
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 1, max_samples: 16, melt_allocation: 512))
    KorvaneSetExposureControlSettings(exposure)
    KorvaneSetGammaSettings(KVGammaSettings.new(input: 2.2, output: 2.2, display: 2.2))
    KorvaneSetGIOptions(KVGIOptions.new(enabled: true))
  end

  def send_geometry(out_path)
    default = KorvaneGetNextItemID()
    KorvaneSendDefaultMaterial(KVMaterial.new(default))
    tiles = KorvaneRubyExtension.CreateSimpleTextureMaterial(
      write_tiles(File.join(File.dirname(out_path), "sample-tiles.png"))
    )
    glossy = send_material(KVMaterialSettings.new(colour: [0.75, 0.08, 0.06],
                                                  specular_color: [1, 1, 1],
                                                  specular_glossiness: 0.8,
                                                  reflection_color: [1, 1, 1], reflectivity: 0.25,
                                                  reflection_glossiness: 0.85))
    matte = send_material(KVMaterialSettings.new(colour: [0.35, 0.5, 0.75]))

    group = KorvaneGetNextItemID()
    KorvaneAddGroup(group, false)
    KorvaneSetParent(group, 0)
    ground, cube, sphere, cube_copy = Array.new(4) { KorvaneGetNextItemID() }
    send_ground(ground, tiles)
    send_mesh(cube, box([1.2, -0.6, 0], [2.4, 0.6, 1.2]), matte)
    send_smooth_mesh(sphere, uv_sphere(SPHERE_CENTRE, 1.0), glossy)
    KorvaneDuplicatePolygonMesh(cube_copy, cube)
    KorvaneSetTransform(KVItem.new(cube_copy), KVMatrix.translation(-3.6, 1.5, 0))
    [ground, cube, sphere, cube_copy].each { |mesh| KorvaneSetParent(mesh, group) }
  end

  def send_lights
    point = KorvaneGetNextItemID()
    KorvaneSendPointLight(KVLight.new(point, KVLightProperties.new(intensity: 500, radius: 3)))
    KorvaneSetTransform(KVItem.new(point), KVMatrix.translation(-2.5, -3.0, 4.0))
    KorvaneSetParent(point, 0)
    spot = KorvaneGetNextItemID()
    KorvaneSendSpotLight(KVLight.new(spot, KVLightProperties.new(intensity: 500, radius: 4,
                                                                 spread: 60)))
    KorvaneSetTransform(KVItem.new(spot), aimed_at([3.0, -2.0, 5.0], SPHERE_CENTRE))
    KorvaneSetParent(spot, 0)
    # The sun with the host-style sky and ground behind the scene and a shadow-catching ground.
    KorvaneSendLightingPresets(KVLightingPresets.new(sun_direction: KVVector.new(1.0, -0.3, 0.7),
                                                     dark: 2, light: 80, bgMultiplier: 5.0))
  end

  def send_sample_scene(out_path, exit_after_saving)
    KorvaneClearScene()
    KorvaneClearPolygonMeshes()
    send_settings
    send_geometry(out_path)
    camera = KorvaneGetNextItemID()
    KorvaneSendCamera(KVCamera.new(id: camera, matrix: KVMatrix.look_at([7.0, -7.0, 3.0], [0.0, 0.0, 1.2]),
                                   fov: 45, aspect_ratio: WIDTH.to_f / HEIGHT))
    send_lights
    KorvaneCommit()
    KorvaneSaveRenderedImageAs(out_path, exit_after_saving)
  end
end
