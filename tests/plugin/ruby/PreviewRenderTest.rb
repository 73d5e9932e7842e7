require "test_helper"
require "open3"

# Material previews rendered end to end: samples/ruby/preview_materials.rb drives this build's
# renderer as the extension's private headless renderer, and the three preview images are read
# back through the image probe.
class PreviewRenderTest < Minitest::Test
  RENDERER = ENV.fetch("KORVANE_RENDERER")
  IMAGE_PROBE = ENV.fetch("KORVANE_IMAGE_PROBE")
  SAMPLES = $LOAD_PATH.find { |folder| File.exist?(File.join(folder, "preview_materials.rb")) }
  LIBRARIES = $LOAD_PATH.grep(/lib\z/)
  PLACEHOLDER = File.join(ENV.fetch("XDG_DATA_DIRS"),
                          "Korvane/Plugins/Korvane/Default_Intermediate.jpg")

  # Rows of [r, g, b] in 0 to 1.
  def read_image(path)
    output, status = Open3.capture2e(IMAGE_PROBE, path)
    assert status.success?, output
    lines = output.lines
    width, height = lines.first.split.map(&:to_i)
    assert_equal [64, 69], [width, height], path
    lines.drop(1).map { |line| line.split.map(&:to_f).first(3) }.each_slice(width).to_a
  end

  # The square of pixels of that half-width around (32, 28), where the ball is.
  def around_ball(image, half)
    image[(28 - half)..(28 + half)].flat_map { |row| row[(32 - half)..(32 + half)] }
  end

  def mean(pixels, channel)
    pixels.sum { |pixel| pixel[channel] } / pixels.size
  end

  def test_previews_show_each_material_on_the_ball
    out = Dir.mktmpdir("previews", KORVANE_TEST_ROOT)
    log = File.join(out, "script.log")
    # No display: the extension starts the renderer headless in any case. The script's output
    # goes to a file, so a renderer left behind could not hold a pipe of ours open.
    environment = { "PATH" => [File.dirname(RENDERER), ENV["PATH"]].join(":"),
                    "DISPLAY" => nil, "WAYLAND_DISPLAY" => nil }
    ran = system(environment, RbConfig.ruby, *LIBRARIES.map { |d| "-I#{d}" }, "-I#{SAMPLES}",
                 File.join(SAMPLES, "preview_materials.rb"), out, %i[out err] => log)
    assert ran, File.read(log)

    placeholder = File.binread(PLACEHOLDER)
    images = %w[red blue checker].to_h do |name|
      path = File.join(out, "preview-#{name}.jpg")
      refute_equal placeholder, File.binread(path), "#{name}: the renderer wrote its image"
      [name, read_image(path)]
    end

    red = around_ball(images["red"], 4)
    blue = around_ball(images["blue"], 4)
    assert_operator mean(red, 0), :>, 2 * [mean(red, 1), mean(red, 2)].max, "red on the ball"
    assert_operator mean(blue, 2), :>, 2 * [mean(blue, 0), mean(blue, 1)].max, "blue on the ball"

    luma = around_ball(images["checker"], 15).map { |r, g, b| (r + g + b) / 3 }
    assert_operator luma.count { |v| v < 0.25 }, :>, 20, "dark cells on the ball"
    assert_operator luma.count { |v| v > 0.6 }, :>, 20, "bright cells on the ball"
  end
end
