require "test_helper"
require "socket"
require "KorvaneRubyExtension"
require "KorvaneSheetTest"

# SaveFileFromURL against a small HTTP server on 127.0.0.1 that this test runs.
class DownloadTest < Minitest::Test
  # Waits on queues are bounded only so a broken test ends instead of hanging.
  WAIT_LIMIT_SECONDS = 300

  # One thread per connection: it reads the request head and calls the handler with the socket
  # and the request path; the handler writes the response itself.
  class Server
    attr_reader :requests

    def initialize(&handler)
      @listener = TCPServer.new("127.0.0.1", 0)
      @requests = Queue.new
      @threads = []
      @acceptor = Thread.new do
        loop do
          client = @listener.accept
          @threads << Thread.new(client) do |socket|
            path = socket.gets.to_s.split[1]
            nil while (line = socket.gets) && line != "\r\n"
            @requests << path
            handler.call(socket, path)
          rescue IOError, SystemCallError
            nil
          ensure
            socket.close unless socket.closed?
          end
        end
      rescue IOError
        nil
      end
    end

    def url(path)
      "http://127.0.0.1:#{@listener.addr[1]}#{path}"
    end

    def stop
      @listener.close
      @acceptor.join
      @threads.each(&:join)
    end
  end

  def self.head(status, length, extra = "")
    head = "HTTP/1.1 #{status}\r\nConnection: close\r\n#{extra}"
    head += "Content-Length: #{length}\r\n" if length
    "#{head}\r\n"
  end

  def setup
    @folder = Dir.mktmpdir("download", KORVANE_TEST_ROOT)
    @servers = []
  end

  def teardown
    @servers.each(&:stop)
  end

  def serve(&handler)
    Server.new(&handler).tap { |server| @servers << server }
  end

  def pop(queue)
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + WAIT_LIMIT_SECONDS
    loop do
      return queue.pop(true) unless queue.empty?
      flunk "nothing arrived" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      sleep 0.01
    end
  end

  def test_writes_exactly_the_bytes_and_replaces_an_old_file
    body = (0...3000).map { |i| (i * 7 % 256).chr }.join.b
    server = serve { |socket, _| socket.write(self.class.head("200 OK", body.bytesize) + body) }
    target = File.join(@folder, "model.bin")
    File.binwrite(target, "an older file" * 1000)
    assert_nil KorvaneRubyExtension.SaveFileFromURL(target, server.url("/model.bin"))
    assert_equal body, File.binread(target)
    assert_equal ["model.bin"], Dir.children(@folder)
  end

  def test_a_download_without_bytes_leaves_the_target_as_it_was
    over = 256 * 1024 * 1024 + 1
    responses = {
      "/missing" => self.class.head("404 Not Found", 9) + "not found",
      "/empty" => self.class.head("200 OK", 0),
      "/huge" => self.class.head("200 OK", over) + "xx",
      "/to-a-file" => self.class.head("302 Found", 0, "Location: file:///etc/hostname\r\n"),
    }
    server = serve { |socket, path| socket.write(responses.fetch(path)) }
    target = File.join(@folder, "kept.txt")
    File.write(target, "kept")
    urls = responses.keys.map { |path| server.url(path) } +
           ["file:///etc/hostname", server.url("/caf\u00e9"), "ftp://127.0.0.1/x"]
    urls.each do |url|
      error = assert_raises(KVFileAccessError, url) { KorvaneRubyExtension.SaveFileFromURL(target, url) }
      assert_equal "Could not save file to disk (DownloadException)", error.message
      assert_equal "kept", File.read(target), url
    end
    assert_equal ["kept.txt"], Dir.children(@folder)
  end

  def test_a_target_that_cannot_be_written_is_reported
    server = serve { |socket, _| socket.write(self.class.head("200 OK", 2) + "ok") }
    Dir.mkdir(File.join(@folder, "a folder"))
    [File.join(@folder, "missing", "file.txt"), File.join(@folder, "a folder")].each do |target|
      error = assert_raises(KVFileAccessError, target) do
        KorvaneRubyExtension.SaveFileFromURL(target, server.url("/"))
      end
      assert_match(/\ACould not save file to disk \(boost::system::system_error\):\S/, error.message)
    end
    assert_equal ["a folder"], Dir.children(@folder)
  end

  def test_arguments_are_checked_before_anything_is_fetched
    server = serve { |socket, _| socket.write(self.class.head("200 OK", 2) + "ok") }
    target = File.join(@folder, "file.txt")
    cases = [
      [target + "\0.txt", server.url("/"), ArgumentError],
      [target, server.url("/") + "\0x", ArgumentError],
      [5, server.url("/"), TypeError],
      [target, nil, TypeError],
    ]
    cases.each do |path, url, error|
      assert_raises(error, [path, url].inspect) { KorvaneRubyExtension.SaveFileFromURL(path, url) }
    end
    assert_empty Dir.children(@folder)
    assert server.requests.empty?, "no request was made"
  end

  # The sheet shows once the download has taken its grace period (offscreen here), and its
  # Cancel button cancels: the bytes that arrived are dropped and the old file stays.
  def test_the_sheets_cancel_button_cancels_the_download
    closed = Queue.new
    server = serve do |socket, _|
      socket.write(self.class.head("200 OK", 1000) + "x" * 100)
      closed << self.class.wait_until_gone(socket)
    end
    target = File.join(@folder, "kept.txt")
    File.write(target, "kept")
    ENV["QT_QPA_PLATFORM"] = "offscreen"
    error = assert_raises(KVUserCancelledException) do
      KorvaneSheetTest.save_with_cancel_click(target, server.url("/"))
    ensure
      KorvaneSheetTest.run_exit_steps
    end
    assert_equal "User cancelled download of proxy", error.message
    assert pop(closed), "the connection was closed"
    assert_equal "kept", File.read(target)
    assert_equal ["kept.txt"], Dir.children(@folder)
  end

  # An interrupt (Ctrl-C) ends the download wherever it lands, and closes the download's
  # connection: while the request waits for its answer, or with part of the body in and more
  # that the download has not read yet, as on a loaded machine whose download thread has not
  # run again when the cancel comes. The server decides when the interrupt comes and the held
  # download thread waits for the cancel itself, so nothing depends on how fast the threads
  # run; another Ruby thread keeps running meanwhile. Nothing is written.
  def test_an_interrupt_cancels_the_download
    [:before_the_answer, :with_bytes_unread].each do |moment|
      reached = Queue.new
      raised = Queue.new
      closed = Queue.new
      answer = self.class.head("200 OK", 1000) + "x" * 100
      server = serve do |socket, _|
        if moment == :before_the_answer
          reached << true
          pop(raised)
          self.class.write_unless_gone(socket, answer)
        else
          KorvaneSheetTest.hold_download_until_cancelled
          socket.write(answer)
          reached << KorvaneSheetTest.wait_until_download_held
          socket.write("x" * 100)
        end
        closed << self.class.wait_until_gone(socket)
      end
      ticks = 0
      ticker = Thread.new { loop { ticks += 1; sleep 0.001 } }
      main = Thread.current
      interrupter = Thread.new do
        held = pop(reached)
        seen = ticks
        sleep 0.001 until ticks >= seen + 3
        main.raise(Interrupt)
        raised << true
        held
      end
      target = File.join(@folder, "file.txt")
      # Only the test extension's copy of the download code can be held: its SaveFileFromURL is
      # the module function itself.
      saver = moment == :before_the_answer ? KorvaneRubyExtension : KorvaneSheetTest
      assert_raises(Interrupt, moment.to_s) { saver.SaveFileFromURL(target, server.url("/")) }
      assert interrupter.value, "#{moment}: the interrupt came where it was meant to"
      ticker.kill.join
      assert pop(closed), "#{moment}: the connection was closed"
      assert_empty Dir.children(@folder), moment.to_s
    end
  end

  # A client that is already gone refuses the bytes; its end is seen by the read that follows.
  def self.write_unless_gone(socket, bytes)
    socket.write(bytes)
  rescue Errno::EPIPE, Errno::ECONNRESET
    nil
  end

  # Reads until the client has gone. A client that closes with bytes it never read resets the
  # connection rather than closing it in order, as a download cancelled before it read what
  # had arrived does: that is its end as well.
  def self.wait_until_gone(socket)
    socket.read
    true
  rescue Errno::ECONNRESET
    true
  end
end
