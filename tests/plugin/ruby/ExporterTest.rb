require "fake_renderer"
require "KorvaneRubyExtension"
require "open3"

# Connecting to the renderer, launching it, and the exporter's own commands, checked by what the
# fake renderer decodes with the protocol's reader.
class ExporterTest < Minitest::Test
  include FakeRendererHelper

  PRESENTER_LINE = "Korvane Export: Connecting to Korvane... (Ctrl-C cancels)\n"

  def test_connects_to_a_running_renderer_without_launching_and_ends_the_session
    start_fake
    assert_equal false, KorvaneInitialise()
    assert_equal true, KorvaneIsConnected()
    assert_equal false, KorvaneInitialise(), "already connected"
    KorvaneDisconnect()
    assert_equal false, KorvaneIsConnected()
    assert_equal ["EndOfData"], session_objects
    assert_equal 1, log_lines.grep(/\Aconnected\z/).size
    assert_equal 1, log_lines.grep(/\Aargv/).size, "nothing was launched"
  end

  def test_launches_the_renderer_with_an_argument_array_and_noui_without_a_display
    folder = File.join(@folder, "a --b")
    FileUtils.mkdir_p(folder)
    KorvaneSetInterfacePath(folder)
    launched = with_environment(fake_environment.merge("PATH" => FAKE_RENDERER_FOLDER,
                                                       "DISPLAY" => nil,
                                                       "WAYLAND_DISPLAY" => nil)) do
      KorvaneInitialise()
    end
    assert_equal true, launched
    assert_equal true, KorvaneIsConnected()
    argv = log_lines.grep(/\Aargv/).first.split("\t")
    assert_equal [FAKE_RENDERER, "--interface-path", folder, "--noui"], argv.drop(1)
  end

  def test_a_connect_that_cannot_be_made_says_why
    KorvaneSetInterfacePath(File.join(@folder, "f" * 120))
    error = assert_raises(KVIOError) { KorvaneInitialise() }
    assert_match(/\ACould not connect to Korvane: socket path .* more than the 103/, error.message)
    assert_equal false, KorvaneIsConnected()
  end

  def test_a_renderer_that_exits_at_once_ends_the_connect
    error = assert_raises(KVIOError) do
      with_environment(fake_environment.merge("PATH" => FAKE_RENDERER_FOLDER,
                                              "KORVANE_FAKE_EXIT_AT_ONCE" => "1")) do
        KorvaneInitialise()
      end
    end
    assert_equal "Korvane exited before accepting the connection (status 0)", error.message
    assert_equal false, KorvaneIsConnected()
  end

  # A renderer that takes longer than the grace period: the presenter says what is waited for,
  # and the connect completes once the renderer listens. Run in a child interpreter so that its
  # standard error can be read while it waits.
  def test_a_slow_start_shows_the_presenter_and_then_connects
    gate = File.join(@folder, "gate")
    File.mkfifo(gate)
    output = run_initialise_in_child(gate) do |stderr, open_gate|
      assert_equal PRESENTER_LINE, presenter_line(stderr)
      open_gate.call
    end
    assert_match(/launched=true connected=true/, output)
  end

  def test_ctrl_c_cancels_the_wait_and_raises_interrupt
    gate = File.join(@folder, "gate")
    File.mkfifo(gate)
    status = nil
    output = run_initialise_in_child(gate, interrupt: true) do |stderr, _open_gate, child_pid|
      assert_equal PRESENTER_LINE, presenter_line(stderr), "the child waits for the connect"
      Process.kill("INT", child_pid)
      status = :sent
    end
    assert_equal :sent, status
    assert_match(/Interrupt after cleanup, connected=false/, output)
  end

  def test_the_camera_reaches_the_renderer_with_view_direction_and_up_in_their_fields
    matrix = KVMatrix.new(KVVector.new(1, 0, 0), KVVector.new(0, 0, 1), KVVector.new(0, 1, 0),
                          KVVector.new(4, 5, 6))
    objects = exported do
      KorvaneSendCamera(KVCamera.new(id: 42, matrix: matrix, fov: 90, aspect_ratio: 1.5))
    end
    camera, active, parent, = objects
    assert_match(/\ACamera id=42 /, camera)
    assert_equal "4,5,6", field(camera, "position")
    assert_equal "0,1,0", field(camera, "direction"), "row 3 is the view direction"
    assert_equal "0,0,1", field(camera, "up"), "row 2 is the up vector"
    assert_equal "1,3,2,1", field(camera, "plane")
    assert_equal "0", field(camera, "projection")
    assert_equal "SetActiveCamera camera=42", active
    assert_equal "SetParent parent=0 child=42", parent
  end

  def test_orthographic_mode_comes_only_from_its_symbol
    [[:kvOrthographicProjection, "1"], [:kvPerspectiveProjection, "0"], [nil, "0"],
     ["kvOrthographicProjection", "0"]].each do |mode, expected|
      objects = exported do
        KorvaneSendCamera(KVCamera.new(id: 1, matrix: KVMatrix.translation(0, 0, 0), fov: 45,
                                       aspect_ratio: 1, mode: mode))
      end
      assert_equal expected, field(objects.first, "projection"), mode.inspect
      teardown
      setup
    end
  end

  def test_exporter_commands
    transform = KVMatrix.translation(1, 2, 3)
    objects = exported do
      KorvaneSetParent(5, 7)
      KorvaneSetTransform(KVItem.new(9), transform)
      KorvaneSendRenderResolution(640, 360)
      KorvaneCommit()
    end
    assert_equal ["SetParent parent=7 child=5", "SetTransform node=9 matrix=1,0,0,0,1,0,0,0,1,1,2,3",
                  "ImageOptions width=640 height=360", "Commit", "EndOfData"], objects
  end

  def test_item_ids_restart_at_65536_when_the_scene_is_cleared
    objects = exported do
      KorvaneGetNextItemID()
      KorvaneClearScene()
      assert_equal 65_536, KorvaneGetNextItemID()
      assert_equal 65_537, KorvaneGetNextItemID()
    end
    assert_equal "ClearScene", objects.first
  end

  def test_a_resolution_must_be_an_integer_from_0_to_65535_even_without_a_connection
    [65_536, -1, 1.5, nil, "640"].each do |bad|
      error = assert_raises(KVInvalidResolutionError, bad.inspect) do
        KorvaneSendRenderResolution(bad, 360)
      end
      assert_equal "Invalid resolution specified", error.message
      assert_raises(KVInvalidResolutionError) { KorvaneSendRenderResolution(640, bad) }
    end
    assert_nil KorvaneSendRenderResolution(0, 65_535)
  end

  # Without a connection the exporter's own commands do nothing; everything sent through
  # SendCommand raises its function's error.
  def test_each_function_without_a_connection
    item = KVItem.new(1)
    matrix = KVMatrix.translation(0, 0, 0)
    light = KVLight.new(3, KVLightProperties.new)
    silent = {
      KorvaneCommit: [], KorvaneClearScene: [], KorvaneSetParent: [1, 2],
      KorvaneSetTransform: [item, matrix], KorvaneSendRenderResolution: [640, 480],
      KorvaneSendCamera: [KVCamera.new(id: 1, matrix: matrix, fov: 45, aspect_ratio: 1)],
      KorvaneDisconnect: [],
    }
    silent.each { |name, arguments| assert_nil send(name, *arguments), name }
    raising = {
      KorvaneCancelRender: [[], "KorvaneCancelRender error"],
      KorvaneSendPurgeCacheFile: [["/a.png"], "KorvaneSendPurgeTextureCacheFile error"],
      KorvaneSaveRenderedImageAs: [["/a.png", false], "Save rendered image error"],
      KorvaneDeleteNode: [[4], "Delete node error"],
      KorvaneSetTraceOptions: [[KVTraceOptions.new], "KorvaneSetTraceOptions error"],
      KorvaneSetGIOptions: [[KVGIOptions.new], "KorvaneSetGIOptions error"],
      KorvaneSetExposureControlSettings: [[KVExposureSettings.new],
                                          "KorvaneSetExposureControl error"],
      KorvaneSetGammaSettings: [[KVGammaSettings.new], "KorvaneSetGammaCorrection error"],
      KorvaneSendPointLight: [[light], "KorvaneSendPointLight error"],
      KorvaneSendSpotLight: [[light], "KorvaneSendSpotLight error"],
      KorvaneSendIESLight: [[light], "KorvaneSendIESLight error"],
      KorvaneSendAreaLight: [[light], "KorvaneSendAreaLight error"],
      KorvaneSendLightPortal: [[light], "KorvaneSendLightPortal error"],
      KorvaneSendDefaultMaterial: [[KVMaterial.new(2)], "Send default material error"],
      KorvaneAddGroup: [[8, false], "Connection lost"],
    }
    raising.each do |name, (arguments, message)|
      error = assert_raises(KVIOError, name) { send(name, *arguments) }
      assert_equal message, error.message, name
    end
    counter = KorvaneGetNextItemID()
    KorvaneClearScene()
    assert_equal counter + 1, KorvaneGetNextItemID(), "the counter keeps its value"
  end

  def test_a_dropped_connection_leaves_the_exporter_unconnected
    start_fake("KORVANE_FAKE_DROP_AFTER" => "1")
    KorvaneInitialise()
    KorvaneCommit()
    wait_for_line(/\Adropped\z/)
    wait_until { !KorvaneIsConnected() }
    assert_nil KorvaneCommit(), "an exporter command without a connection does nothing"
    assert_raises(KVIOError) { KorvaneCancelRender() }
    assert_equal false, KorvaneInitialise(), "connects again to the same renderer"
    assert_equal true, KorvaneIsConnected()
  end

  def test_the_renderers_answer_ends_the_session_whatever_its_value
    %w[0 5].each do |answer|
      objects = exported("KORVANE_FAKE_ANSWER" => answer) { KorvaneCommit() }
      assert_equal %w[Commit EndOfData], objects
      assert_equal ["answered #{answer}"], log_lines.grep(/\Aanswered/)
      assert_equal false, KorvaneIsConnected()
      teardown
      setup
    end
  end

  # KorvaneFinishSession waits for the answer: nil for 0, else KVIOError with the renderer's
  # reason, or with the word when no reason follows it. Either way the session is over.
  def test_finish_session_raises_the_renderers_reason_for_an_answer_other_than_0
    cases = [
      [{}, nil],
      [{ "KORVANE_FAKE_ANSWER" => "1", "KORVANE_FAKE_REASON" => "Failed to save image to file: a.webp" },
       "Failed to save image to file: a.webp"],
      [{ "KORVANE_FAKE_ANSWER" => "5" }, "Korvane answered the session with 5"],
      [{ "KORVANE_FAKE_DROP_AFTER" => "1" }, "The connection to Korvane was lost before it answered"],
    ]
    cases.each do |environment, reason|
      start_fake(environment)
      assert_equal false, KorvaneInitialise()
      KorvaneCommit()
      if reason
        error = assert_raises(KVIOError, environment.inspect) { KorvaneFinishSession() }
        assert_equal reason, error.message
      else
        assert_nil KorvaneFinishSession()
        assert_equal %w[Commit EndOfData], session_objects
      end
      assert_equal false, KorvaneIsConnected()
      teardown
      setup
    end
    error = assert_raises(KVIOError) { KorvaneFinishSession() }
    assert_equal "Finish session error: not connected", error.message
  end

  # 100k triangles are enough bytes that the transport is still writing when the session closes:
  # EndOfData must wait in the queue rather than be dropped by the connection's cancel.
  def test_end_of_data_follows_a_large_mesh_without_loss
    objects = exported do
      KorvaneAddPolygonMesh(1)
      100_000.times do |i|
        KorvaneAddTriangleToMesh(1, KVTriangle.new([[i, 0, 0], [i + 1, 0, 0], [i, 1, 0]], 3))
      end
      KorvaneFinishPolygonMesh(1)
    end
    assert_match(/\APolygonMesh id=1 points=300000 faces=100000 /, objects[0])
    assert_equal "EndOfData", objects.last
  end

  def test_is_korvane_running_finds_the_users_renderer
    start_fake
    assert_equal true, KorvaneRubyExtension.IsKorvaneRunning()
  end

  def test_file_exist
    assert_equal true, KorvaneRubyExtension.KorvaneFileExist(@folder)
    assert_equal false, KorvaneRubyExtension.KorvaneFileExist(File.join(@folder, "none"))
    assert_equal false, KorvaneRubyExtension.KorvaneFileExist("#{@folder}\0/none")
    assert_raises(TypeError) { KorvaneRubyExtension.KorvaneFileExist(5) }
  end

  private

  # The first line of the child's standard error that is not an interpreter warning.
  def presenter_line(stderr)
    while (line = stderr.gets)
      return line unless line.include?("warning:")
    end
    nil
  end

  def wait_until
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + EVENT_LIMIT_SECONDS
    until yield
      flunk "the condition never held" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      sleep 0.01
    end
  end

  def with_environment(values)
    saved = values.keys.to_h { |key| [key, ENV[key]] }
    values.each { |key, value| ENV[key] = value }
    yield
  ensure
    saved.each { |key, value| ENV[key] = value }
  end

  # Runs KorvaneInitialise in a child interpreter that launches a fake gated by the FIFO; the
  # block gets the child's standard error, a function that opens the gate, and the child's pid.
  # Returns the child's standard output.
  def run_initialise_in_child(gate, interrupt: false)
    code = <<~RUBY
      require "KorvaneRubyExtension"
      include KorvaneRubyExtension
      KorvaneSetInterfacePath(#{@folder.inspect})
      begin
        launched = KorvaneInitialise()
        puts "launched=\#{launched} connected=\#{KorvaneIsConnected()}"
        KorvaneDisconnect()
      rescue Interrupt
        puts "Interrupt after cleanup, connected=\#{KorvaneIsConnected()}"
      end
    RUBY
    environment = fake_environment("PATH" => FAKE_RENDERER_FOLDER,
                                   "KORVANE_FAKE_START_GATE" => gate,
                                   "XDG_DATA_DIRS" => ENV["XDG_DATA_DIRS"])
    includes = $LOAD_PATH.grep(/lib\z/).map { |d| "-I#{d}" }
    Open3.popen3(environment, RbConfig.ruby, *includes, "-e", code) do |_in, out, err, waiter|
      opened = false
      open_gate = lambda do
        File.open(gate, "w") { |fifo| fifo.write("x") }
        opened = true
      end
      begin
        yield err, open_gate, waiter.pid
      rescue Exception
        Process.kill("KILL", waiter.pid)
        open_gate.call unless opened
        raise
      end
      output = out.read
      waiter.value
      # The interrupted child leaves its renderer at the gate: let it through, then end it.
      open_gate.call if interrupt && !opened
      output
    end
  end
end
