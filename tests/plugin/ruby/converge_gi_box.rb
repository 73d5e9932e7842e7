# Writes the converged indirect light of a GI box (gi_box.rb; gi-box unless named), the reference
# of GIDefaultsTest: the region means and the pixels of renders with far more photon paths and
# lights per cut than any default, at GI subsampling 1 and the test's samples per pixel, averaged
# over several seeds rendered side by side. Run
# from a build folder's environment, best under nice:
#   XDG_DATA_DIRS=build/release/share ruby -I build/release/lib -I tests/plugin/ruby \
#     -I samples/ruby tests/plugin/ruby/converge_gi_box.rb build/release/code/app/Korvane \
#     build/release/tests/plugin/korvane_image_probe [gi-box|gi-blocks]
require "fileutils"
require "tmpdir"
require "gi_box"

renderer, probe, name = ARGV
scene = GIBox::SCENES[name || "gi-box"]
abort "usage: converge_gi_box.rb KORVANE IMAGE_PROBE [#{GIBox::SCENES.keys.join('|')}]" unless
  renderer && probe && scene

PATHS = 1_000_000
LIGHTS_PER_CUT = 1000
SEEDS = [1, 2, 3, 4].freeze
# Room for the photons of that many paths.
MEMORY_MB = 8192

options = KVGIOptions.new(enabled: true, clamping: -1.0)
options.numPhotonPaths = PATHS
options.numPhotons = LIGHTS_PER_CUT
options.giSubsampling = 1
root = Dir.mktmpdir("converge-gi-box")
ENV["XDG_RUNTIME_DIR"] = File.join(root, "runtime")
Dir.mkdir(ENV["XDG_RUNTIME_DIR"], 0o700)
ENV["XDG_DATA_HOME"] = File.join(root, "data")
# One process per seed: the extension holds one connection.
children = SEEDS.to_h do |seed|
  out = File.join(root, "seed#{seed}.means")
  pid = fork do
    direct, gi = GIBox.render(renderer, probe, Dir.mktmpdir("seed#{seed}", root), seed, [options],
                               memory_mb: MEMORY_MB, scene: scene)
    File.binwrite(out, Marshal.dump(GIBox.indirect_image(direct, gi)))
  end
  [pid, out]
end
images = children.map do |pid, out|
  Process.wait(pid)
  abort "a seed's render failed: #{$?}" unless $?.success?
  Marshal.load(File.binread(out))
end
pixels = images.transpose.map { |rows| rows.transpose.map { |values| values.sum / values.size } }
runs = images.map { |image| GIBox.indirect_means(image, scene.regions) }
means = scene.regions.keys.to_h { |region| [region, runs.sum { |run| run[region] } / runs.size] }
ratios = runs.flat_map { |run| run.map { |region, mean| mean / means[region] } }
settings = "#{PATHS} paths, #{LIGHTS_PER_CUT} lights per cut, automatic clamping, subsampling 1, " \
           "seeds #{SEEDS.join(' ')}"
GIBox.write_means(scene.converged_path, means,
                  "#{settings}; per-seed ratios within #{format('%.3f..%.3f', *ratios.minmax)}")
GIBox.write_pixels(scene.converged_pixels_path, pixels, "#{settings}; a row of pixels a line")
FileUtils.rm_rf(root)
