# Writes the converged indirect light of the GI box (gi_box.rb), the reference of GIDefaultsTest:
# the region means of renders with far more photon paths and lights per cut than any default,
# at GI subsampling 1, averaged over several seeds. Run from a build folder's environment:
#   XDG_DATA_DIRS=build/release/share ruby -I build/release/lib -I tests/plugin/ruby \
#     -I samples/ruby tests/plugin/ruby/converge_gi_box.rb build/release/code/app/Korvane \
#     build/release/tests/plugin/korvane_image_probe
require "fileutils"
require "tmpdir"
require "gi_box"

renderer, probe = ARGV
abort "usage: converge_gi_box.rb KORVANE IMAGE_PROBE" unless renderer && probe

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
runs = SEEDS.map do |seed|
  direct, gi = GIBox.render(renderer, probe, Dir.mktmpdir("seed#{seed}", root), seed, [options],
                             memory_mb: MEMORY_MB)
  GIBox.indirect_means(direct, gi)
end
means = GIBox::REGIONS.keys.to_h { |name| [name, runs.sum { |run| run[name] } / runs.size] }
ratios = runs.flat_map { |run| run.map { |name, mean| mean / means[name] } }
GIBox.write_means(GIBox::CONVERGED_PATH, means,
                  "#{PATHS} paths, #{LIGHTS_PER_CUT} lights per cut, automatic clamping, " \
                  "subsampling 1, seeds #{SEEDS.join(' ')}; per-seed ratios within " \
                  "#{format('%.3f..%.3f', *ratios.minmax)}")
FileUtils.rm_rf(root)
