# A headless renderer of this build started here with a fixed seed, on a chosen set of processors,
# for suites and scripts that compare renders: the caller sends a scene and asks for images that
# the renderer saves before it exits.
require "KorvaneRubyExtension"
require "socket"
require "timeout"

module SeededRenderer
  extend KorvaneRubyExtension
  extend self

  # Only keeps a broken render from hanging its caller.
  RENDER_LIMIT_SECONDS = 1800

  # Starts renderer with seed and its socket in folder, connects, yields, disconnects and waits
  # for it to exit: the caller's last save must tell it to. processors (a taskset list such as
  # "0-1") limits the processors it may run on, and so the size of its worker team.
  def session(renderer, folder, seed, processors: nil)
    KorvaneSetInterfacePath(folder)
    command = [renderer, "--noui", "--seed", seed.to_s, "--interface-path", folder]
    command = ["taskset", "--cpu-list", processors] + command if processors
    pid = Process.spawn(*command, %i[out err] => File::NULL)
    begin
      wait_until_listening(pid, folder)
      raise "connected to a renderer that was already running" if KorvaneInitialise()

      yield
      KorvaneDisconnect()
      # Told to exit after the last image, the renderer has saved them all once it ends.
      Timeout.timeout(RENDER_LIMIT_SECONDS) { Process.wait(pid) }
      pid = nil
    ensure
      begin
        Process.kill("TERM", pid) && Process.wait(pid) if pid
      rescue SystemCallError
        nil # it ended already, and was reaped
      end
    end
  end

  # Until a connection to the socket is accepted. The socket's lock file, made before the socket,
  # and the socket between its bind and its listen both come too early: the extension, finding no
  # renderer there, would start one of its own.
  def wait_until_listening(pid, folder)
    socket = File.join(folder, "KorvaneClientToServerPipe")
    Timeout.timeout(RENDER_LIMIT_SECONDS) do
      until listening?(socket)
        raise "the renderer ended before it listened: #{$?}" if Process.wait(pid, Process::WNOHANG)

        sleep 0.05
      end
    end
  end

  # Connects and hangs up at once, as the extension's own check does.
  def listening?(socket)
    return false unless File.socket?(socket)

    UNIXSocket.new(socket).close
    true
  rescue SystemCallError
    false
  end
end
