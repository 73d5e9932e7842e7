require "test_helper"
require "fileutils"
require "host_objects"
require "KorvaneRubyExtension"
require "fake_renderer"

# Material previews against the fake renderer, which the extension starts itself from PATH as
# its private headless renderer: the batch it receives, the preview files, and the renderer's
# life (start, restart, bounded connect, end).
class PreviewTest < Minitest::Test
  include KorvaneRubyExtension
  include FakeRendererLog

  PLACEHOLDER = File.join(ENV.fetch("XDG_DATA_DIRS"), "Korvane/Plugins/Korvane/Default_Intermediate.jpg")
  KNOBS = %w[KORVANE_FAKE_EXIT_AT_ONCE KORVANE_FAKE_NEVER_LISTEN KORVANE_FAKE_IGNORE_TERM
             KORVANE_FAKE_EXIT_WITH_CLIENT].freeze

  def setup
    @folder = Dir.mktmpdir("preview", KORVANE_TEST_ROOT)
    @log = File.join(@folder, "fake.log")
    @saved_environment = (%w[PATH KORVANE_FAKE_LOG] + KNOBS).to_h { |key| [key, ENV[key]] }
    ENV["PATH"] = [FAKE_RENDERER_FOLDER, ENV["PATH"]].join(":")
    ENV["KORVANE_FAKE_LOG"] = @log
    KNOBS.each { |key| ENV.delete(key) }
    # As the real headless renderer does.
    ENV["KORVANE_FAKE_EXIT_WITH_CLIENT"] = "1"
    $bumpMultiplier = 1.0
    $bumpScale = 1.0
    $bumpMethod = :regular
  end

  def teardown
    KorvaneMaterialPreviewTerminate()
    # A fake left by a failed test: only the ones this test's log names.
    fake_pids.each do |pid|
      Process.kill("KILL", pid) if alive?(pid)
    rescue Errno::ESRCH
      nil
    end
    @saved_environment.each { |key, value| ENV[key] = value }
  end

  def fake_pids
    log_lines.grep(/\Apid \d+\z/).map { |line| line.split.last.to_i }
  end

  # Running and not a zombie.
  def alive?(pid)
    state = File.read("/proc/#{pid}/stat")[/\) (\S)/, 1]
    !%w[Z X].include?(state)
  rescue Errno::ENOENT
    false
  end

  # Exited as a whole: the main thread a zombie and no other thread still ending. Only then can
  # the parent see the exit; a killed process's main thread turns zombie before the others end.
  def exited?(pid)
    state = File.read("/proc/#{pid}/stat")[/\) (\S)/, 1]
    %w[Z X].include?(state) && Dir.children("/proc/#{pid}/task").size <= 1
  rescue Errno::ENOENT
    true
  end

  # Gone altogether: not even a zombie waits to be reaped.
  def reaped?(pid)
    !File.exist?("/proc/#{pid}")
  end

  # The extension's renderers are children of this process: none may be left, not even
  # unreaped.
  def assert_no_children(message = nil)
    assert_raises(Errno::ECHILD, message) { Process.wait(-1, Process::WNOHANG) }
  end

  def objects
    log_lines.grep(/\Aobject /).map { |line| line.sub(/\Aobject \d+ /, "") }
  end

  def field(line, name)
    line[/ #{name}=(\S*)/, 1]
  end

  def gamma
    KVGammaSettings.new(input: 2.2, output: 1.0, display: 1.8)
  end

  # Renders a preview and waits until the fake has read the whole batch.
  def preview(material = KVMaterialSettings.new)
    sessions = log_lines.grep(/\Aobject \d+ SaveImageAs /).size
    path = KorvaneMaterialPreviewRender(material, gamma)
    wait_for_line(/\Aobject \d+ SaveImageAs /, count: sessions + 1)
    path
  end

  def test_the_batch_reaches_the_renderer_in_order
    KorvaneMaterialPreviewInitialize()
    path = preview(KVMaterialSettings.new(colour: [1.0, 0.0, 0.0]))
    batch = objects
    types = batch.map { |line| line.split.first }
    assert_equal 61, batch.size, batch.join("\n")
    assert_equal %w[ClearScene ExposureControl ColourOptions ImageOptions TraceOptions
                    GlobalBackgroundAttributes], types.first(6)
    assert_equal "1,0,0,0,1,0.180000007,0,1", field(batch[1], "exposure")
    assert_equal "1,1.79999995,2.20000005,1", field(batch[2], "correction")
    assert_equal %w[64 69], [field(batch[3], "width"), field(batch[3], "height")]
    assert_equal ["4", "0.25,4", "0.00999999978,1"],
                 [field(batch[4], "depth"), field(batch[4], "samples"), field(batch[4], "threshold")]
    assert_equal "0.501960814,0.501960814,0.501960814,1", field(batch[5], "colour")

    scene = batch[3, 47]
    assert_equal "SetActiveCamera", scene.last.split.first
    names = scene.grep(/\ASetName /).map { |line| [field(line, "node").to_i, field(line, "name")] }
    assert_equal [[0x10001, "Camera01"], [0x10003, "Sky01"], [0x10004, "FDirect01"],
                  [0x10007, "floorBlack"], [0x10008, "floorWhite"], [0x10009, "floorGrey"],
                  [0x10006, "floorMultiSub"], [0x10005, "floorGrid"], [0x1000B, "lambert5SG"],
                  [0x1000A, "materialBall"]], names
    sky = scene.grep(/\ASkyLight /).first
    assert_equal "8", field(sky, "rays")
    meshes = scene.grep(/\APolygonMesh /)
    assert_equal [["65541", "392"], ["65546", "891"]],
                 meshes.map { |line| [field(line, "id"), field(line, "points")] }
    material = scene.grep(/\AOrn id=65547 /)
    assert_equal 1, material.size
    assert_equal "1,0,0,1", field(material.first, "colour")

    # The untextured material without bump clears its nine slots, all on the previewed material.
    maps = batch[50, 9]
    assert maps.all? { |line| line.start_with?("SetMap node=65547 ") }, maps.join("\n")
    assert_equal %w[0 22 24 1 6 2 26 7 25], maps.map { |line| field(line, "slot") }
    assert_equal "Commit", batch[59].split.first
    assert_equal "SaveImageAs path=#{path} element=0 exit=0 continue=1", batch[60]
  end

  def test_a_bump_gets_the_noise_map_under_its_fixed_id
    KorvaneMaterialPreviewInitialize()
    preview(KVMaterialSettings.new(bump_amount: 0.5))
    batch = objects
    assert_equal 63, batch.size
    noise = batch.grep(/\ANoise /)
    assert_equal ["65527"], noise.map { |line| field(line, "id") }
    bump = batch.grep(/\ASetMap .* slot=25 /)
    assert_equal ["65547 65527 0.5"],
                 bump.map { |line| [field(line, "node"), field(line, "map"), field(line, "amount")].join(" ") }
  end

  def test_preview_files_rotate_and_only_the_newest_is_kept
    KorvaneMaterialPreviewInitialize()
    assert_equal "", KorvaneGetMaterialPreviewFileName()
    placeholder = File.binread(PLACEHOLDER)
    digits = []
    paths = []
    10.times do
      path = preview
      paths << path
      assert_equal path, KorvaneGetMaterialPreviewFileName()
      refute_includes path, "\\"
      assert_equal File.join(ENV.fetch("XDG_RUNTIME_DIR"), ""), File.dirname(path) + "/"
      match = File.basename(path).match(/\Akvm#{Process.pid}v(\d)\.tmp\.jpg\z/)
      refute_nil match, path
      digits << match[1].to_i
      # The fake writes no image: the file is the placeholder, with its time.
      assert_equal placeholder, File.binread(path)
      assert_equal File.mtime(PLACEHOLDER), File.mtime(path)
      assert_equal [path], paths.uniq.select { |name| File.exist?(name) }
    end
    # Other tests of this process have moved the shared counter on: the digits follow it.
    assert_equal (0...10).map { |i| (digits.first + i) % 10 }, digits
    assert_equal 1, fake_pids.size, "one renderer served all ten previews"
  end

  def test_a_renderer_that_died_is_replaced_under_the_same_name
    KorvaneMaterialPreviewInitialize()
    preview
    first = fake_pids.first
    Process.kill("KILL", first)
    sleep 0.01 until exited?(first)
    preview
    pids = fake_pids
    assert_equal 2, pids.size
    assert reaped?(first), "the dead renderer was reaped"
    launches = log_lines.grep(/\Aargv\t/).map { |line| line.split("\t").drop(2) }
    expected = ["--noui", "--disableskyspec", "--instance-name", "redureviv_#{Process.pid}"]
    assert_equal [expected, expected], launches
  end

  def test_a_renderer_that_cannot_be_reached_raises_and_leaves_nothing
    cases = {
      "exits at once" => { "KORVANE_FAKE_EXIT_AT_ONCE" => "1" },
      # The connect gives up after its time limit; the renderer ignores SIGTERM and is killed.
      "never listens" => { "KORVANE_FAKE_NEVER_LISTEN" => "1", "KORVANE_FAKE_IGNORE_TERM" => "1" },
    }
    cases.each do |name, knobs|
      KorvaneMaterialPreviewInitialize()
      knobs.each { |key, value| ENV[key] = value }
      error = assert_raises(KVIOError, name) { KorvaneMaterialPreviewRender(KVMaterialSettings.new, gamma) }
      assert_equal "KorvaneMaterialPreviewRender error", error.message
      assert_no_children(name)
      knobs.each_key { |key| ENV.delete(key) }
      # The next preview starts a renderer that works.
      refute_nil preview, name
    end
  end

  def test_an_interrupt_ends_a_connect_that_waits
    KorvaneMaterialPreviewInitialize()
    ENV["KORVANE_FAKE_NEVER_LISTEN"] = "1"
    renderer = Thread.new do
      Thread.current.report_on_exception = false
      KorvaneMaterialPreviewRender(KVMaterialSettings.new, gamma)
    end
    wait_for_line(/\Anot listening\z/)
    renderer.raise(Interrupt)
    assert_raises(Interrupt) { renderer.join }
    assert_no_children
  end

  def test_ending_the_preview_renderer
    # Without a preview object nothing starts and nothing is sent.
    assert_nil KorvaneMaterialPreviewRender(KVMaterialSettings.new, gamma)
    assert_equal "", KorvaneGetMaterialPreviewFileName()
    assert_nil KorvaneMaterialPreviewTerminate()
    assert_nil KorvaneMaterialPreviewTerminate()
    assert_empty log_lines

    # A renderer that stays after its client went and ignores SIGTERM is killed in the end.
    ENV.delete("KORVANE_FAKE_EXIT_WITH_CLIENT")
    ENV["KORVANE_FAKE_IGNORE_TERM"] = "1"
    KorvaneMaterialPreviewInitialize()
    preview
    pid = fake_pids.last
    assert alive?(pid)
    assert_nil KorvaneMaterialPreviewTerminate()
    assert reaped?(pid)
    assert_no_children

    # A new preview object ends the old one's renderer first.
    ENV.delete("KORVANE_FAKE_IGNORE_TERM")
    KorvaneMaterialPreviewInitialize()
    preview
    pid = fake_pids.last
    KorvaneMaterialPreviewInitialize()
    assert reaped?(pid)
    assert_equal "", KorvaneGetMaterialPreviewFileName()
  end

  def test_a_wrongly_typed_argument_sends_nothing
    KorvaneMaterialPreviewInitialize()
    assert_raises(TypeError) { KorvaneMaterialPreviewRender(KVMaterialSettings.new, Object.new) }
    assert_raises(TypeError) do
      KorvaneMaterialPreviewRender(KVMaterialSettings.new(opacity: "opaque"), gamma)
    end
    assert_empty log_lines, "no renderer was started"
  end

  def test_texture_cache_path_of_the_preview_renderer
    main = KorvaneGetTextureCachePath(nil)
    assert main.end_with?("TextureCache//"), main
    assert_equal main, KorvaneGetTextureCachePath(Object.new)
    KorvaneMaterialPreviewInitialize()
    assert KorvaneGetTextureCachePath(Object.new).end_with?("TextureCache/redureviv_#{Process.pid}/")
    [nil, true, "renderer", 3, [1]].each do |value|
      assert_equal main, KorvaneGetTextureCachePath(value), value.inspect
    end
  end

  def test_a_script_that_exits_without_terminating_leaves_no_renderer
    # The renderer stays after its client went: only the extension's end can stop it.
    environment = { "KORVANE_FAKE_EXIT_WITH_CLIENT" => nil }
    samples = $LOAD_PATH.find { |folder| File.exist?(File.join(folder, "host_objects.rb")) }
    output, status = run_ruby(<<~RUBY, environment)
      require #{File.join(samples, "host_objects").dump}
      require "KorvaneRubyExtension"
      include KorvaneRubyExtension
      # The renderer inherits our descriptors: keep it off the pipe the test reads.
      out = $stdout.dup
      $stdout.reopen(File.join(#{@folder.dump}, "script.out"), "w")
      KorvaneMaterialPreviewInitialize()
      out.puts KorvaneMaterialPreviewRender(KVMaterialSettings.new, KVGammaSettings.new)
    RUBY
    assert status.success?, output
    assert_match(/kvm\d+v1\.tmp\.jpg\z/, output.strip, "a new process starts the names at 1")
    pid = fake_pids.last
    refute_nil pid
    refute alive?(pid), "the renderer outlived the script"
  end
end
