# The sample scene: a ground quad, a cube (and a copy of it) and an 80-triangle icosphere in one
# group, grey under the default material, seen at 45 degrees and lit by a point light, a spot
# light aimed at the sphere, and the sun and sky of a lighting preset over a shadow-catching
# ground. send_sample_scene sends it over a connection the caller has opened
# and asks the renderer to save the image to out_path.
require "KorvaneRubyExtension"
require "host_objects"

module SampleScene
  extend KorvaneRubyExtension
  extend self

  WIDTH = 640
  HEIGHT = 360
  SPHERE_CENTRE = [0.0, 0.0, 1.0].freeze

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

  # An icosahedron with each face cut into four, pushed onto the sphere: 80 triangles.
  def icosphere(centre, radius)
    t = (1 + Math.sqrt(5)) / 2
    vertices = [[-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0], [0, -1, t], [0, 1, t],
                [0, -1, -t], [0, 1, -t], [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1]]
    faces = [[0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11], [1, 5, 9], [5, 11, 4],
             [11, 10, 2], [10, 7, 6], [7, 1, 8], [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8],
             [3, 8, 9], [4, 9, 5], [2, 4, 11], [6, 2, 10], [8, 6, 7], [9, 8, 1]]
    on_sphere = lambda do |v|
      length = Math.sqrt(v.sum { |c| c * c })
      v.each_with_index.map { |c, i| centre[i] + c / length * radius }
    end
    midpoint = ->(a, b) { a.zip(b).map { |p, q| (p + q) / 2.0 } }
    faces.flat_map do |a, b, c|
      pa, pb, pc = vertices.values_at(a, b, c)
      ab = midpoint.call(pa, pb)
      bc = midpoint.call(pb, pc)
      ca = midpoint.call(pc, pa)
      [[pa, ab, ca], [pb, bc, ab], [pc, ca, bc], [ab, bc, ca]].map { |tri| tri.map(&on_sphere) }
    end
  end

  def send_mesh(id, triangles, material_id)
    KorvaneAddPolygonMesh(id)
    triangles.each { |points| KorvaneAddTriangleToMesh(id, KVTriangle.new(points, material_id)) }
    KorvaneFinishPolygonMesh(id)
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

  def send_sample_scene(out_path, exit_after_saving)
    KorvaneClearScene()
    KorvaneClearPolygonMeshes()
    KorvaneSendRenderResolution(WIDTH, HEIGHT)
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 1, max_samples: 16, melt_allocation: 512))
    KorvaneSetExposureControlSettings(KVExposureSettings.new(automatic: true))
    KorvaneSetGammaSettings(KVGammaSettings.new(input: 2.2, output: 2.2, display: 2.2))
    KorvaneSetGIOptions(KVGIOptions.new(enabled: false))

    material = KorvaneGetNextItemID()
    KorvaneSendDefaultMaterial(KVMaterial.new(material))

    group = KorvaneGetNextItemID()
    KorvaneAddGroup(group, false)
    KorvaneSetParent(group, 0)
    ground, cube, sphere, cube_copy = Array.new(4) { KorvaneGetNextItemID() }
    send_mesh(ground, [[[-6, -6, 0], [6, -6, 0], [6, 6, 0]], [[-6, -6, 0], [6, 6, 0], [-6, 6, 0]]],
              material)
    send_mesh(cube, box([1.2, -0.6, 0], [2.4, 0.6, 1.2]), material)
    send_mesh(sphere, icosphere(SPHERE_CENTRE, 1.0), material)
    KorvaneDuplicatePolygonMesh(cube_copy, cube)
    KorvaneSetTransform(KVItem.new(cube_copy), KVMatrix.translation(-3.6, 1.5, 0))
    [ground, cube, sphere, cube_copy].each { |mesh| KorvaneSetParent(mesh, group) }

    camera = KorvaneGetNextItemID()
    KorvaneSendCamera(KVCamera.new(id: camera, matrix: KVMatrix.look_at([7.0, -7.0, 4.5], SPHERE_CENTRE),
                                   fov: 45, aspect_ratio: WIDTH.to_f / HEIGHT))

    point = KorvaneGetNextItemID()
    KorvaneSendPointLight(KVLight.new(point, KVLightProperties.new(intensity: 500, radius: 3)))
    KorvaneSetTransform(KVItem.new(point), KVMatrix.translation(-2.5, -3.0, 4.0))
    KorvaneSetParent(point, 0)
    spot = KorvaneGetNextItemID()
    KorvaneSendSpotLight(KVLight.new(spot, KVLightProperties.new(intensity: 500, radius: 4,
                                                                 spread: 60)))
    KorvaneSetTransform(KVItem.new(spot), aimed_at([3.0, -2.0, 5.0], SPHERE_CENTRE))
    KorvaneSetParent(spot, 0)

    # The sun with a uniform sky, the host-style background and a shadow-catching ground.
    KorvaneSendLightingPresets(KVLightingPresets.new(sun_direction: KVVector.new(1.0, -0.3, 0.7),
                                                     dark: 3, light: 20))

    KorvaneCommit()
    KorvaneSaveRenderedImageAs(out_path, exit_after_saving)
  end
end
