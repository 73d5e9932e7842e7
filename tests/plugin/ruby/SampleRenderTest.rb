require "test_helper"
require "real_renderer"
require "sample_scene"
require "open3"

# The sample scene rendered by the real headless renderer, as the README shows it: well exposed,
# with the middle of its brightness range in the middle third and only highlights clipped.
class SampleRenderTest < Minitest::Test
  include KorvaneRubyExtension
  include RealRenderer

  IMAGE_PROBE = ENV.fetch("KORVANE_IMAGE_PROBE")
  # Only keeps a broken render from hanging the suite.
  RENDER_LIMIT_SECONDS = 900

  def setup
    @folder = Dir.mktmpdir("sample", KORVANE_TEST_ROOT)
    KorvaneSetInterfacePath(@folder)
  end

  def teardown
    KorvaneDisconnect()
    end_renderers_of(@folder)
  end

  def render_sample(out)
    with_renderer_on_path do
      assert_equal true, KorvaneInitialise(), "a renderer of this build was started"
      SampleScene.send_sample_scene(out, true)
      KorvaneDisconnect()
    end
  end

  def wait_for_file(path)
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + RENDER_LIMIT_SECONDS
    until File.exist?(path)
      flunk "no image at #{path}" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      sleep 0.1
    end
    path
  end

  def test_the_sample_is_well_exposed
    out = File.join(@folder, "sample.png")
    render_sample(out)
    output, status = Open3.capture2e(IMAGE_PROBE, wait_for_file(out))
    assert status.success?, output
    width, height = output.lines.first.split.map(&:to_i)
    assert_equal [SampleScene::WIDTH, SampleScene::HEIGHT], [width, height]
    pixels = output.lines.drop(1).map { |line| line.split.map(&:to_f) }
    assert pixels.all? { |pixel| pixel[3] == 1.0 }, "the sky is opaque"
    luminance = pixels.map { |r, g, b, _| 0.2126 * r + 0.7152 * g + 0.0722 * b }.sort
    median = luminance[luminance.size / 2]
    assert_operator median, :>, 1.0 / 3, "median luminance"
    assert_operator median, :<, 2.0 / 3, "median luminance"
    clipped = pixels.count { |pixel| pixel.first(3).max >= 1.0 }
    assert_operator clipped, :<, pixels.size / 50, "only highlights clip"
  end
end
