require "test_helper"
require "gi_box"

# The sample host objects' GI defaults (KVGIOptions in host_objects.rb: 100,000 photon paths,
# 500 lights per cut, subsampling 4), which scripts copy, on the point-lit box of gi_box.rb (one
# block, a point light under the ceiling). One session with seed 7 renders the box direct only and
# with GI; its indirect light (GI less direct) is compared with the converged one that
# converge_gi_box.rb wrote from renders with far more paths and lights per cut over several seeds,
# at the same samples per pixel: averaged over each region of GIBox::REGIONS (the back wall,
# three creases, the floor beside the block, the block's foot and the whole image) in
# gi_box_converged.txt, and pixel by pixel in gi_box_converged_pixels.txt. The seed fixes the
# photons, the cuts and the positions, so each run gives the same figures. The blocks box is not
# tested here: measure_gi_defaults.rb measures either box over five seeds.
class GIDefaultsTest < Minitest::Test
  include KorvaneRubyExtension

  TOLERANCE = 0.02
  SEED = 7
  # The per-pixel mean relative difference from the converged pixels that the renderer of main
  # at 9c04099 gave at this seed, when each worker still made and cached cuts where its points
  # needed them: that build's render of this box at these settings, against these converged
  # pixels. They come from this renderer, whose region means agree with the brute-force
  # reference of GIReferenceEndToEndTest within 1 %; the earlier build was 1 to 2 % dark there,
  # which counts in its figure (scaled to the converged whole-image mean, 0.0183).
  BEFORE_PLACEMENT_ERROR = 0.0188

  # One render serves both tests.
  def self.indirect
    @indirect ||= begin
      folder = Dir.mktmpdir("gi-defaults", KORVANE_TEST_ROOT)
      direct, gi = GIBox.render(ENV.fetch("KORVANE_RENDERER"), ENV.fetch("KORVANE_IMAGE_PROBE"),
                                folder, SEED, [KVGIOptions.new(enabled: true)])
      GIBox.indirect_image(direct, gi)
    end
  end

  def teardown
    KorvaneDisconnect()
  end

  def test_the_sample_gi_defaults_give_the_converged_indirect_light
    converged = GIBox.read_means(GIBox::CONVERGED_PATH)
    assert_equal GIBox::REGIONS.keys.sort, converged.keys.sort
    ratios = GIBox.indirect_means(self.class.indirect).to_h do |name, mean|
      [name, mean / converged[name]]
    end
    report = ratios.map { |name, ratio| format("%s %.3f", name, ratio) }.join(", ")
    ratios.each_value { |ratio| assert_in_delta 1.0, ratio, TOLERANCE, report }
  end

  # Grain and spots that the region means average away: cuts placed ahead of the passes and
  # shared by nearby points must leave no more of them than cuts made where points needed them.
  def test_the_pixels_are_no_further_from_converged_than_before_the_cuts_were_placed
    converged = GIBox.read_pixels(GIBox::POINT_LIT.converged_pixels_path)
    assert_equal [GIBox::SIZE, GIBox::SIZE], [converged.size, converged.first.size]
    error = GIBox.mean_relative_difference(self.class.indirect, converged)
    puts format("per-pixel mean relative difference from converged: %.4f (main at 9c04099: %.4f)",
                error, BEFORE_PLACEMENT_ERROR)
    assert_operator error, :<=, BEFORE_PLACEMENT_ERROR
  end
end
