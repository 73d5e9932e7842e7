# Plain host objects carrying the instance variables the Korvane extension reads. A host
# application keeps its own classes; these stand in for them in the sample and the tests.

# @x, @y, @z; to_a gives the three numbers.
class KVVector
  attr_accessor :x, :y, :z

  def initialize(x, y, z)
    @x = x
    @y = y
    @z = z
  end

  def to_a
    [@x, @y, @z]
  end
end

# Rows 1 to 3 are the linear part, row 4 the translation; points are row vectors.
class KVMatrix
  attr_accessor :row1, :row2, :row3, :row4

  def initialize(row1, row2, row3, row4)
    @row1 = row1
    @row2 = row2
    @row3 = row3
    @row4 = row4
  end

  def self.translation(x, y, z)
    new(KVVector.new(1, 0, 0), KVVector.new(0, 1, 0), KVVector.new(0, 0, 1), KVVector.new(x, y, z))
  end

  # A camera at eye looking at target: row 2 is the up vector, row 3 the view direction.
  def self.look_at(eye, target, up = [0, 0, 1])
    direction = normalise(target.zip(eye).map { |t, e| t - e })
    right = normalise(cross(direction, up))
    true_up = cross(right, direction)
    new(KVVector.new(*right), KVVector.new(*true_up), KVVector.new(*direction), KVVector.new(*eye))
  end

  def self.cross(a, b)
    [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
  end

  def self.normalise(v)
    length = Math.sqrt(v.sum { |c| c * c })
    v.map { |c| c / length }
  end
end

class KVColour
  attr_accessor :red, :green, :blue

  def initialize(red, green, blue)
    @red = red
    @green = green
    @blue = blue
  end
end

class KVCamera
  attr_accessor :cameraMatrix, :aspectRatio, :fov, :id, :xOffset, :yOffset, :scale, :mode

  def initialize(id:, matrix:, fov:, aspect_ratio:, mode: :kvPerspectiveProjection)
    @id = id
    @cameraMatrix = matrix
    @fov = fov
    @aspectRatio = aspect_ratio
    @xOffset = 0.0
    @yOffset = 0.0
    @scale = 1.0
    @mode = mode
  end
end

# Anything placed by KorvaneSetTransform: a group, a light, a camera.
class KVItem
  attr_accessor :id

  def initialize(id)
    @id = id
  end
end

# One triangle: per corner a point, a normal and front and back texture coordinates (u, v, w).
class KVTriangle
  attr_accessor :points, :normals, :uvs, :back_uvs, :frontScaleUVW, :backScaleUVW,
                :doubleMatItemID

  def initialize(points, material_id, normal: nil)
    @points = points
    normal ||= KVMatrix.normalise(KVMatrix.cross(points[1].zip(points[0]).map { |a, b| a - b },
                                                 points[2].zip(points[0]).map { |a, b| a - b }))
    @normals = [normal, normal, normal]
    @uvs = [[0, 0, 1], [1, 0, 1], [0, 1, 1]]
    @back_uvs = [[0, 0, 1], [1, 0, 1], [0, 1, 1]]
    @frontScaleUVW = nil
    @backScaleUVW = nil
    @doubleMatItemID = material_id
  end
end

class KVLightProperties
  attr_accessor :colour, :intensity, :dimmer, :radius, :spread, :width, :height, :ies_data

  def initialize(colour: KVColour.new(1, 1, 1), intensity: 500, dimmer: 100, radius: 1,
                 spread: 60, width: 1, height: 1, ies_data: nil)
    @colour = colour
    @intensity = intensity
    @dimmer = dimmer
    @radius = radius
    @spread = spread
    @width = width
    @height = height
    @ies_data = ies_data
  end

  def getIESData
    @ies_data
  end
end

class KVLight
  attr_accessor :lightProps, :itemID, :castShadows

  def initialize(item_id, properties, cast_shadows: true)
    @itemID = item_id
    @lightProps = properties
    @castShadows = cast_shadows
  end
end

class KVTraceOptions
  attr_accessor :rayDepth, :minSamples, :maxSamples, :contrastThreshold,
                :glossySamplesMultiplier, :updateMode, :meltAllocation

  def initialize(min_samples: 1, max_samples: 16, melt_allocation: 512, update_mode: :Progressive)
    @rayDepth = 10
    @minSamples = min_samples
    @maxSamples = max_samples
    @contrastThreshold = 0.05
    @glossySamplesMultiplier = 1.0
    @updateMode = update_mode
    @meltAllocation = melt_allocation
  end
end

# @numPhotons is the most virtual lights per light cut; a negative @giClamping asks for automatic
# clamping, nil for none. The defaults keep the indirect light of a closed box within 2 % of a
# converged render, creases and contacts included; 10,000 paths and 100 lights per cut without
# clamping left it 4 to 8 % dark there.
class KVGIOptions
  attr_accessor :gIEnabled, :numPhotons, :numPhotonPaths, :giSubsampling, :giClamping

  def initialize(enabled: false, clamping: -1.0)
    @gIEnabled = enabled
    @numPhotons = 500
    @numPhotonPaths = 100_000
    @giSubsampling = 4
    @giClamping = clamping
  end
end

# Tone-mapper type 0 is the simple tone mapper, 1 the better one, 2 none.
class KVExposureSettings
  attr_accessor :toneMapperType, :exposureBrightness, :affectsBackground,
                :autoExposureEnabled, :middleGrey, :saturation, :contrast

  def initialize(tone_mapper_type: 1, brightness: 0.0, automatic: true)
    @toneMapperType = tone_mapper_type
    @exposureBrightness = brightness
    @affectsBackground = true
    @autoExposureEnabled = automatic
    @middleGrey = 0.18
    # The renderer scales saturation by 1 + this value: 0 leaves colours as they are.
    @saturation = 0.0
    @contrast = 1.0
  end
end

class KVGammaSettings
  attr_accessor :inputGamma, :outputGamma, :displayGamma

  def initialize(input: 2.2, output: 1.0, display: 2.2)
    @inputGamma = input
    @outputGamma = output
    @displayGamma = display
  end
end

# A material reference: the item id under which a material is sent.
class KVMaterial
  attr_accessor :itemID

  def initialize(item_id)
    @itemID = item_id
  end
end

# How a material is used on the model: its texture file, whether it sits on back faces, and the
# item id it is sent under.
class KVMaterialInstance
  attr_accessor :diffuseFileName, :isBackFace, :itemID

  def initialize(item_id, diffuse_file_name: "", back_face: false)
    @itemID = item_id
    @diffuseFileName = diffuse_file_name
    @isBackFace = back_face
  end
end

# The renderer's settings of one host material, one instance variable each. The defaults make a
# plain, untextured diffuse material. Map paths are empty for no map; "useDiffuseMap" in the
# bump, specular, reflection, reflective bump, transparency and filter maps stands for the
# diffuse texture. Flags marked "1" are on only for the integer 1.
class KVMaterialSettings
  COLOURS = %i[colour specular_color reflection_color lacquer_color filter_color
               falloff_color].freeze
  MAPS = %i[diffuse_map bump_map roughness_map specular_color_map reflection_color_map
            reflection_glossiness_map reflective_bump_map lacquer_color_map
            lacquer_thickness_map transparency_map filter_color_map luminance_map cutout_map
            environment_map].freeze
  DEFAULTS = {
    colour: [0.8, 0.8, 0.8], opacity: 1.0, casts_shadows: true, roughness: 0.0,
    bump_amount: 0.0, specular_color: [0, 0, 0], specular_index: 1.5,
    specular_glossiness: 0.5, reflection_color: [0, 0, 0], reflectivity: 0.0,
    reflection_glossiness: 1.0, glossy_samples: 8, reflective_bump: 0.0,
    custom_reflectivity: 0, facing_reflectivity: 1.0, glancing_reflectivity: 1.0,
    anisotropy_amount: 0.0, anisotropy_rotation: 0.0, lacquer_color: [1, 1, 1],
    lacquer_thickness: 0.0, transparency: 0.0, ior: 1.5, volume_range: 100.0, thin_wall: 0,
    color_temperature: 6500.0, visible_in_reflections: 1, filter_color: [1, 1, 1],
    luminance: 0.0, reflection_falloff: -1.0, falloff_to_color: 0, falloff_color: [0, 0, 0],
    reflection_max_raydepth: 10, reflection_cutoff: 0.01, refraction_max_raydepth: 10,
    refraction_cutoff: 0.01, ambient_occlusion: 0, ao_number_of_samples: 16,
    ao_max_distance: 1.0, ao_factor: 1.0, diffuseOverrideFlag: false,
    ignore_diffuse_map: false, is_tansparent_material: false,
  }.merge(MAPS.to_h { |name| [name, ""] }).freeze

  attr_accessor(*DEFAULTS.keys)

  # Colours may be given as [red, green, blue].
  def initialize(**settings)
    DEFAULTS.merge(settings).each do |name, value|
      value = KVColour.new(*value) if COLOURS.include?(name) && value.is_a?(Array)
      instance_variable_set("@#{name}", value)
    end
  end
end

# One material on the front faces and another on the back, each sent under its own id first.
class KVDoubleSidedMaterial
  attr_accessor :itemID, :frontMatItemID, :backMatItemID

  def initialize(item_id, front_id, back_id)
    @itemID = item_id
    @frontMatItemID = front_id
    @backMatItemID = back_id
  end
end

# The scene's global lighting in one object: @IBL_file picks the lighting (a keyword or an
# environment image), @bgFile the background (a keyword or an image). The defaults give the sun
# with a uniform sky, the host-style background and a shadow-catching ground.
class KVLightingPresets
  DEFAULTS = {
    sun_direction: KVVector.new(0.3, -0.5, 0.8), dark: 45, light: 20, shadows_on: true,
    dl_id: 201, sl_id: 202, physical_sky_id: 203, bgColor: [0.6, 0.7, 0.9], bgMultiplier: 1.0,
    drawSky: true, skyColor: [0.5, 0.6, 0.9], drawGround: true, groundColor: [0.4, 0.35, 0.3],
    IBL_rotation: 0, numSkylightSample: 8, IBL_file: "", bgFile: "", ibl_id: 204,
    su_bg_id: 205, physical_sky_intensity_multiplier: 1.0,
    physical_sky_sun_intensity_multiplier: 1.0, physical_sky_sundisc_size: 0.5,
    physical_sky_turbidity: 3.0, ground_plane_id: 206, ground_plane_material_id: 207,
    shadows_on_ground_plane: true, ao_distance: 10.0, chalkRender_id: 208,
  }.freeze
  COLOURS = %i[bgColor skyColor groundColor].freeze

  attr_accessor(*DEFAULTS.keys)

  # Colours may be given as [red, green, blue].
  def initialize(**settings)
    DEFAULTS.merge(settings).each do |name, value|
      value = KVColour.new(*value) if COLOURS.include?(name) && value.is_a?(Array)
      instance_variable_set("@#{name}", value)
    end
  end
end

# The host's settings of the procedural bump of untextured materials.
$bumpMultiplier = 1.0 if $bumpMultiplier.nil?
$bumpScale = 1.0 if $bumpScale.nil?
$bumpMethod = :regular if $bumpMethod.nil?
