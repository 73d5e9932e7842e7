require "test_helper"
require "real_renderer"
require "host_objects"
require "KorvaneRubyExtension"

# KorvaneFinishSession against the real headless renderer: it returns once the renderer has
# answered, after the render and its save, and raises the renderer's reason when the session
# cannot end in a saved image. One renderer serves every session of the test in turn.
class SessionAnswerTest < Minitest::Test
  include KorvaneRubyExtension
  include RealRenderer


  def setup
    @folder = Dir.mktmpdir("answers", KORVANE_TEST_ROOT)
    KorvaneSetInterfacePath(@folder)
  end

  def teardown
    KorvaneDisconnect()
    end_renderers_of(@folder)
  end

  # A small grey background seen by a camera (or by none), saved to path.
  def send_session(path, camera: true, exit_after_saving: false)
    with_renderer_on_path { KorvaneInitialise() }
    KorvaneClearScene()
    KorvaneSendRenderResolution(16, 16)
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 1, max_samples: 1))
    KorvaneSetGIOptions(KVGIOptions.new(enabled: false))
    if camera
      KorvaneSendCamera(KVCamera.new(id: KorvaneGetNextItemID(), fov: 45, aspect_ratio: 1.0,
                                     matrix: KVMatrix.look_at([0, -5, 1], [0, 0, 0], [0, 0, 1])))
    end
    KorvaneCommit()
    KorvaneSaveRenderedImageAs(path, exit_after_saving)
  end

  def test_a_session_is_answered_after_its_save_and_a_failure_carries_the_reason
    cases = [
      ["no camera", File.join(@folder, "nocamera.png"), false,
       "Nothing can be rendered: the scene has no camera"],
      ["saved", File.join(@folder, "saved.png"), true, nil],
      ["an unknown extension", File.join(@folder, "image.webp"), true, :save],
      ["no extension", File.join(@folder, "image"), true, :save],
      ["a missing folder", File.join(@folder, "missing", "image.png"), true, :save],
    ]
    cases.each do |name, path, camera, failure|
      send_session(path, camera: camera)
      if failure
        error = assert_raises(KVIOError, name) { KorvaneFinishSession() }
        expected = failure == :save ? "Failed to save image to file: #{path}" : failure
        assert_equal expected, error.message, name
      else
        assert_nil KorvaneFinishSession(), name
        assert File.size?(path), "#{name}: the image is there when the answer comes"
      end
      assert_equal false, KorvaneIsConnected(), name
    end

    # A renderer told to exit after saving answers first.
    path = File.join(@folder, "last.png")
    send_session(path, exit_after_saving: true)
    assert_nil KorvaneFinishSession()
    assert File.size?(path)
  end

  # Global illumination that runs out of memory leaves a picture of direct light only: it is
  # saved, and the session is answered with the reason.
  def test_a_render_short_of_its_global_illumination_is_saved_and_reported
    path = File.join(@folder, "direct.png")
    with_renderer_on_path { KorvaneInitialise() }
    KorvaneClearScene()
    KorvaneSendRenderResolution(16, 16)
    # A megabyte holds about 1,500 photons: a million paths leave far more on the floor.
    KorvaneSetTraceOptions(KVTraceOptions.new(min_samples: 1, max_samples: 1, melt_allocation: 1))
    gi = KVGIOptions.new(enabled: true)
    gi.numPhotonPaths = 1_000_000
    KorvaneSetGIOptions(gi)
    KorvaneSendMaterialInstance(KVMaterialInstance.new(101),
                                KVMaterialSettings.new(colour: [0.7, 0.7, 0.7]))
    floor = KorvaneGetNextItemID()
    KorvaneAddPolygonMesh(floor)
    corners = [[-5, -5, 0], [5, -5, 0], [5, 5, 0], [-5, 5, 0]]
    [[0, 1, 2], [0, 2, 3]].each do |triangle|
      KorvaneAddTriangleToMesh(floor, KVTriangle.new(triangle.map { |i| corners[i] }, 101))
    end
    KorvaneFinishPolygonMesh(floor)
    KorvaneSetParent(floor, 0)
    light = KorvaneGetNextItemID()
    KorvaneSendPointLight(KVLight.new(light, KVLightProperties.new(intensity: 500, radius: 1)))
    KorvaneSetTransform(KVItem.new(light), KVMatrix.translation(0.0, 0.0, 2.0))
    KorvaneSetParent(light, 0)
    KorvaneSendCamera(KVCamera.new(id: KorvaneGetNextItemID(), fov: 45, aspect_ratio: 1.0,
                                   matrix: KVMatrix.look_at([0, -5, 3], [0, 0, 0], [0, 0, 1])))
    KorvaneCommit()
    KorvaneSaveRenderedImageAs(path, false)
    error = assert_raises(KVIOError) { KorvaneFinishSession() }
    assert_equal "Generating GI failed: the photons of 1000000 paths would pass the memory " \
                 "limit of 1048576 bytes; the image has direct light only", error.message
    assert File.size?(path), "the direct-light picture is saved all the same"
  end

  def test_a_failed_save_before_the_exit_is_reported
    path = File.join(@folder, "image.webp")
    send_session(path, exit_after_saving: true)
    error = assert_raises(KVIOError) { KorvaneFinishSession() }
    assert_equal "Failed to save image to file: #{path}", error.message
  end
end
