# The fake renderer (<build>/fake-renderer/Korvane) for the connection suites: each test gets
# its own interface folder and log, so suites may run side by side.
require "test_helper"
require "fileutils"
require "host_objects"
require "KorvaneRubyExtension"

FAKE_RENDERER_FOLDER = File.expand_path("../fake-renderer", $LOAD_PATH.grep(/lib\z/).first)
FAKE_RENDERER = File.join(FAKE_RENDERER_FOLDER, "Korvane")
# Waits for the fake's events; far above any normal run, it only keeps a broken test from hanging.
EVENT_LIMIT_SECONDS = 120

# The fake's log (@log): what it did, a line per event.
module FakeRendererLog
  def log_lines
    File.exist?(@log) ? File.readlines(@log, chomp: true) : []
  end

  # Polls the log for the event; the limit only keeps a broken test from hanging.
  def wait_for_line(pattern, count: 1)
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + EVENT_LIMIT_SECONDS
    loop do
      found = log_lines.grep(pattern)
      return found if found.size >= count
      flunk "no #{pattern.inspect} in the fake's log:\n#{log_lines.join("\n")}" if
        Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      Thread.pass
      sleep 0.01
    end
  end
end

module FakeRendererHelper
  include KorvaneRubyExtension
  include FakeRendererLog

  def setup
    @folder = Dir.mktmpdir("fake", KORVANE_TEST_ROOT)
    @log = File.join(@folder, "fake.log")
    @started_pids = []
    KorvaneSetInterfacePath(@folder)
  end

  def teardown
    KorvaneDisconnect()
    stop_fakes
  end

  def fake_environment(extra = {})
    { "KORVANE_FAKE_LOG" => @log }.merge(extra)
  end

  # A fake the test starts itself, listening before this returns.
  def start_fake(extra = {})
    # Its output goes to a file: a fake outliving a crashed test must not hold the pipe that
    # the test runner reads to its end.
    pid = Process.spawn(fake_environment(extra), FAKE_RENDERER, "--interface-path", @folder,
                        %i[out err] => [File.join(@folder, "fake.out"), "w"])
    @started_pids << pid
    wait_for_line(/\Alistening\z/)
    pid
  end

  def stop_fakes
    @started_pids.each do |pid|
      Process.kill("TERM", pid)
      Process.wait(pid)
    rescue Errno::ESRCH, Errno::ECHILD
      nil
    end
    # A fake that the extension launched is not our child: end it through its logged pid.
    log_lines.grep(/\Apid \d+\z/).each do |line|
      pid = line.split.last.to_i
      next if @started_pids.include?(pid)
      Process.kill("TERM", pid)
      wait_for_line(/\Astopped\z/) rescue nil
    rescue Errno::ESRCH
      nil
    end
  end

  # The objects the fake read, as "Type fields..." strings, up to the end of the session.
  def session_objects(session: 1)
    wait_for_line(/\Aanswered /, count: session)
    log_lines.grep(/\Aobject /).map { |line| line.sub(/\Aobject \d+ /, "") }
  end

  # Connects to a fake started here, runs the block, and returns what the fake read.
  def exported(extra = {})
    start_fake(extra)
    assert_equal false, KorvaneInitialise()
    yield
    KorvaneDisconnect()
    session_objects
  end

  def field(object_line, name)
    object_line[/ #{name}=(\S*)/, 1]
  end
end
