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

  def test_a_failed_save_before_the_exit_is_reported
    path = File.join(@folder, "image.webp")
    send_session(path, exit_after_saving: true)
    error = assert_raises(KVIOError) { KorvaneFinishSession() }
    assert_equal "Failed to save image to file: #{path}", error.message
  end
end
