# Prints, for each of five seeds, each region's indirect light at the sample host objects' GI
# defaults over the converged one (converge_gi_box.rb), for a GI box of gi_box.rb (every box
# unless named); paths and lights per cut other than the defaults may be given. The seeds render
# side by side. Run from a build folder's environment:
#   XDG_DATA_DIRS=build/release/share ruby -I build/release/lib -I tests/plugin/ruby \
#     -I samples/ruby tests/plugin/ruby/measure_gi_defaults.rb build/release/code/app/Korvane \
#     build/release/tests/plugin/korvane_image_probe [gi-box|gi-blocks] [PATHS LIGHTS_PER_CUT]
require "fileutils"
require "tmpdir"
require "gi_box"

renderer, probe, name, paths, lights = ARGV
scenes = name ? [GIBox::SCENES[name]].compact : GIBox::SCENES.values
abort "usage: measure_gi_defaults.rb KORVANE IMAGE_PROBE [SCENE] [PATHS LIGHTS_PER_CUT]" unless
  renderer && probe && !scenes.empty?

SEEDS = [7, 8, 9, 10, 11].freeze
TOLERANCE = 0.02

options = KVGIOptions.new(enabled: true)
options.numPhotonPaths = Integer(paths) if paths
options.numPhotons = Integer(lights) if lights
root = Dir.mktmpdir("measure-gi-defaults")
ENV["XDG_RUNTIME_DIR"] = File.join(root, "runtime")
Dir.mkdir(ENV["XDG_RUNTIME_DIR"], 0o700)
ENV["XDG_DATA_HOME"] = File.join(root, "data")
puts "#{options.numPhotonPaths} paths, #{options.numPhotons} lights per cut, " \
     "subsampling #{options.giSubsampling}"
held = true
scenes.each do |scene|
  converged = GIBox.read_means(scene.converged_path)
  pixels = File.exist?(scene.converged_pixels_path) && GIBox.read_pixels(scene.converged_pixels_path)
  # One process per seed: the extension holds one connection.
  children = SEEDS.map do |seed|
    out = File.join(root, "#{scene.name}-#{seed}.means")
    pid = fork do
      direct, gi = GIBox.render(renderer, probe, Dir.mktmpdir("seed#{seed}", root), seed,
                                 [options], scene: scene)
      File.binwrite(out, Marshal.dump(GIBox.indirect_image(direct, gi)))
    end
    [seed, pid, out]
  end
  puts scene.name
  children.each do |seed, pid, out|
    Process.wait(pid)
    abort "seed #{seed}'s render failed: #{$?}" unless $?.success?
    image = Marshal.load(File.binread(out))
    ratios = GIBox.indirect_means(image, scene.regions).to_h do |region, mean|
      [region, mean / converged[region]]
    end
    held &&= ratios.values.all? { |ratio| (ratio - 1).abs <= TOLERANCE }
    error = pixels ? format(", per-pixel error %.4f", GIBox.mean_relative_difference(image, pixels)) : ""
    puts "  seed #{seed}: " + ratios.map { |region, ratio| format("%s %.3f", region, ratio) }.join(", ") +
         error
  end
end
puts held ? "every region within #{TOLERANCE * 100} % for every seed" : "some region is off"
FileUtils.rm_rf(root)
