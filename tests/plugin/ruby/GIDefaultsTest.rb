require "test_helper"
require "gi_box"

# The sample host objects' GI defaults (KVGIOptions in host_objects.rb: 100,000 photon paths,
# 500 lights per cut, subsampling 4), which scripts copy, on the point-lit box of gi_box.rb (one
# block, a point light under the ceiling). One session with seed 7 renders the box direct only and
# with GI; the indirect light (GI less direct) averaged over each region of GIBox::REGIONS (the
# back wall, three creases, the floor beside the block, the block's foot and the whole image) must
# be within 2 % of the converged means in gi_box_converged.txt, which converge_gi_box.rb wrote
# from renders with far more paths and lights per cut over several seeds. The seed fixes the
# photons, the cuts and the positions, so each run gives the same ratios. The blocks box is not
# tested here: measure_gi_defaults.rb measures either box over five seeds.
class GIDefaultsTest < Minitest::Test
  include KorvaneRubyExtension

  TOLERANCE = 0.02
  SEED = 7

  def setup
    @folder = Dir.mktmpdir("gi-defaults", KORVANE_TEST_ROOT)
  end

  def teardown
    KorvaneDisconnect()
  end

  def test_the_sample_gi_defaults_give_the_converged_indirect_light
    converged = GIBox.read_means(GIBox::CONVERGED_PATH)
    assert_equal GIBox::REGIONS.keys.sort, converged.keys.sort
    direct, gi = GIBox.render(ENV.fetch("KORVANE_RENDERER"), ENV.fetch("KORVANE_IMAGE_PROBE"),
                              @folder, SEED, [KVGIOptions.new(enabled: true)])
    ratios = GIBox.indirect_means(direct, gi).to_h { |name, mean| [name, mean / converged[name]] }
    report = ratios.map { |name, ratio| format("%s %.3f", name, ratio) }.join(", ")
    ratios.each_value { |ratio| assert_in_delta 1.0, ratio, TOLERANCE, report }
  end
end
