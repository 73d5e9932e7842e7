require "test_helper"
require "KorvaneRubyExtension"

class PathsTest < Minitest::Test
  include KorvaneRubyExtension

  def product
    File.join(ENV["XDG_DATA_HOME"], "Tembrook", "Korvane") + "/"
  end

  def test_folders_are_created_and_returned_as_utf8
    { KorvaneGetLocalProductPath() => product,
      KorvaneGetReplaceMeCachePath() => product + "ReplaceMeCache//" }.each do |result, expected|
      assert_equal expected, result
      assert_equal Encoding::UTF_8, result.encoding
      assert File.directory?(result), result
    end
  end

  # Without a preview renderer every caller gets the main cache, whose instance name is empty.
  def test_texture_cache_is_the_main_one_for_any_argument
    [nil, true, 7, "name", Object.new].each do |argument|
      assert_equal product + "TextureCache//", KorvaneGetTextureCachePath(argument),
                   argument.inspect
    end
  end

  def test_installation_path_and_build_version
    share = ENV["XDG_DATA_DIRS"].split(":").first
    assert_equal File.join(share, "Korvane"), KorvaneRubyExtension.KorvaneGetInstallationPath
    assert_equal "45278", KorvaneGetBuildVersion()
  end

  def test_a_folder_with_non_ascii_characters_comes_back_as_the_same_text
    home = File.join(KORVANE_TEST_ROOT, "Café ünïcode")
    output, status = run_ruby(<<~RUBY, "XDG_DATA_HOME" => home)
      require "KorvaneRubyExtension"
      include KorvaneRubyExtension
      print KorvaneGetLocalProductPath()
    RUBY
    assert status.success?, output
    assert_equal "#{home}/Tembrook/Korvane/", output.force_encoding(Encoding::UTF_8)
  end
end
