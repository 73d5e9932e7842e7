require "test_helper"
require "etc"
require "sample_scene"
require "seeded_renderer"

# The sample scene, GI and sky included, rendered twice with one seed: on a small team (two
# workers, or one where two are all the suite may use) and on a team of every processor. Every position, count and shading draw is
# fixed by the seed, so the two files are the same byte for byte, the sample count in their
# metadata included.
class SampleSeedTest < Minitest::Test
  include KorvaneRubyExtension

  SEED = 20_261_215

  def teardown
    KorvaneDisconnect()
  end

  def render(name, processors)
    # Short: the socket's path must fit its address.
    folder = Dir.mktmpdir(name, KORVANE_TEST_ROOT)
    out = File.join(folder, "sample.png")
    SeededRenderer.session(ENV.fetch("KORVANE_RENDERER"), folder, SEED,
                           processors: processors) do
      SampleScene.send_sample_scene(out, true)
    end
    File.binread(out)
  end

  # The processors this process may run on, from a list such as "0-3,8".
  def allowed_processors
    list = File.read("/proc/self/status")[/^Cpus_allowed_list:\s*(\S+)/, 1]
    list.split(",").flat_map do |part|
      first, last = part.split("-").map(&:to_i)
      (first..(last || first)).to_a
    end
  end

  def test_one_seed_gives_the_same_file_on_teams_of_any_size
    processors = allowed_processors
    most = processors.size
    skip "one processor makes one team" if most < 2
    few = most < 3 ? 1 : 2
    small = render("small", processors.first(few).join(","))
    every = render("every", nil)
    assert_equal small.bytesize, every.bytesize, "file sizes"
    differing = small.bytes.zip(every.bytes).count { |a, b| a != b }
    assert_equal 0, differing, "bytes that differ between #{few} and #{most} workers"
  end
end
