require "test_helper"
require "KorvaneRubyExtension"

class ModuleTableTest < Minitest::Test
  # name => arity; the module's whole interface.
  MODULE_FUNCTIONS = {
    KorvaneInitialise: 0, KorvaneDisconnect: 0, KorvaneFinishSession: 0, KorvaneClearScene: 0, KorvaneSendCamera: 1,
    KorvaneSendDoubleSidedMaterial: 1, KorvaneSendMaterialInstance: 2,
    KorvaneSendDefaultMaterial: 1, KorvaneSendRenderResolution: 2, KorvaneSetTransform: 2,
    KorvaneCommit: 0, KorvaneSendLightingPresets: 1, KorvaneGetNextItemID: 0,
    KorvaneGetBuildVersion: 0, KorvaneIsConnected: 0, KorvaneSaveRenderedImageAs: 2,
    KorvaneDeleteNode: 1, KorvaneSetTraceOptions: 1, KorvaneMaterialPreviewInitialize: 0,
    KorvaneMaterialPreviewTerminate: 0, KorvaneMaterialPreviewRender: 2,
    KorvaneGetMaterialPreviewFileName: 0, KorvaneAddGroup: 2, KorvaneRemoveGroup: 1,
    KorvaneAddPolygonMesh: 1, KorvaneDuplicatePolygonMesh: 2, KorvaneAddTriangleToMesh: 2,
    KorvaneFinishPolygonMesh: 1, KorvaneRemovePolygonMesh: 1, KorvaneClearPolygonMeshes: 0,
    KorvaneSetParent: 2, KorvaneSendPurgeCacheFile: 1, KorvaneSendPointLight: 1,
    KorvaneSendSpotLight: 1, KorvaneSendIESLight: 1, KorvaneSendAreaLight: 1,
    KorvaneSendLightPortal: 1, KorvaneSetExposureControlSettings: 1, KorvaneSetGammaSettings: 1,
    KorvaneSetGIOptions: 1, KorvaneCancelRender: 0, KorvaneSetInputGamma: 1,
    KorvaneSetInterfacePath: 1, KorvaneGetTextureCachePath: 1, KorvaneGetLocalProductPath: 0,
    KorvaneGetReplaceMeCachePath: 0,
  }.freeze
  SINGLETONS = {
    KorvaneGetInstallationPath: 0, IsKorvaneRunning: 0, KorvaneFileExist: 1,
    CreateSimpleTextureMaterial: 1, SaveFileFromURL: 2, MD5Transform: 1,
  }.freeze

  def test_defines_exactly_the_52_functions_with_their_kinds_and_arities
    assert_equal 46, MODULE_FUNCTIONS.size
    assert_equal 6, SINGLETONS.size
    mod = KorvaneRubyExtension
    assert_equal MODULE_FUNCTIONS.keys.sort, mod.instance_methods(false).sort
    assert_equal SINGLETONS.keys.sort, mod.singleton_methods(false).sort
    MODULE_FUNCTIONS.each { |name, arity| assert_equal arity, mod.instance_method(name).arity, name }
    SINGLETONS.each { |name, arity| assert_equal arity, mod.method(name).arity, name }
  end

  def test_the_error_classes_are_loaded
    %w[KVIOError KVUserCancelledException KVInvalidResolutionError KVFileAccessError
       KVUnknownException].each do |name|
      assert_operator Object.const_get(name), :<, StandardError, name
    end
  end

  def test_exports_only_its_entry_point
    library = $LOADED_FEATURES.grep(%r{/KorvaneRubyExtension\.so\z}).first
    refute_nil library
    symbols = IO.popen(["nm", "-D", "--defined-only", library], &:read).lines
    exported = symbols.map { |line| line.split.last }.reject { |name| name.start_with?("_") }
    assert_equal ["Init_KorvaneRubyExtension"], exported
  end

  # The message names the script it missed and how to point the extension at a build's data.
  def test_without_the_error_class_script_the_require_fails_and_the_module_stays_empty
    empty = File.join(KORVANE_TEST_ROOT, "no-installation")
    FileUtils.mkdir_p(empty)
    output, status = run_ruby(<<~RUBY, "XDG_DATA_DIRS" => empty)
      begin
        require "KorvaneRubyExtension"
        puts "loaded"
      rescue LoadError => e
        puts "LoadError", e.message
      end
      m = KorvaneRubyExtension
      puts [m.instance_methods(false).size, m.singleton_methods(false).size].inspect
    RUBY
    assert status.success?, output
    lines = output.lines(chomp: true)
    assert_equal ["LoadError", "[0, 0]"], [lines.first, lines.last]
    assert_includes lines[1], "#{empty}/Korvane/Plugins/Korvane/KVErrorClasses.rb"
    assert_includes lines[1], "XDG_DATA_DIRS=<build>/share"
  end
end
