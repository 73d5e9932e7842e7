require "test_helper"
require "gi_box"

# The global-illumination defaults of the sample host objects, which scripts copy, against a
# converged render of the box: the indirect light of every region, open walls, creases and a
# contact, within 2 % of the converged one. The converged means come from converge_gi_box.rb,
# run once with far more photon paths and lights per cut over several seeds. With the seed fixed,
# the render is too. Other seeds move the defaults' regions by about 1 %.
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
