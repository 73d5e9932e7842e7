# A 1M-triangle mesh through KorvaneAddTriangleToMesh (100k distinct triangle objects, each added
# ten times) and KorvaneFinishPolygonMesh to this build's fake renderer, with this build's
# extension and a peer build's, in turn in child processes (one interpreter loads one extension). Prints each
# build's time per KorvaneAddTriangleToMesh call (goal: at most 0.5 us), the finishing send, a
# plain Ruby loop that reads the same instance variables and numbers (the floor any extension pays
# for reading them), and the peer's time per call over ours.
#   ruby bench/MeshExportBench.rb [build dir] [peer build dir]
# e.g. ruby bench/MeshExportBench.rb build/release /work/base/build/release
require "rbconfig"
require "tmpdir"

DISTINCT = 100_000
COPIES = 10
ROUNDS = 3

def seconds
  start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  yield
  Process.clock_gettime(Process::CLOCK_MONOTONIC) - start
end

def ruby_floor(triangles)
  sum = 0.0
  triangles.each do |t|
    %i[@points @normals @uvs @back_uvs].each do |name|
      corners = t.instance_variable_get(name)
      3.times { |k| corners[k].to_a.first(3).each { |c| sum += Float(c) } }
    end
    t.instance_variable_get(:@frontScaleUVW)
    t.instance_variable_get(:@backScaleUVW)
    sum += Integer(t.instance_variable_get(:@doubleMatItemID))
  end
  sum
end

# One round in this process with the extension of build, sending to the fake renderer of ours:
# "per_call_us finish_ms floor_us".
def measure(build, ours)
  $LOAD_PATH.unshift(File.join(build, "lib"))
  require "KorvaneRubyExtension"
  require "host_objects"
  extend KorvaneRubyExtension
  fake = File.join(ours, "fake-renderer", "Korvane")
  abort "no fake renderer at #{fake}" unless File.executable?(fake)
  triangles = Array.new(DISTINCT) do |i|
    KVTriangle.new([[i, 0, 0], [i + 1, 0, 0], [i, 1, 0]], 3 + i % 4)
  end
  Dir.mktmpdir("kvbench") do |folder|
    log = File.join(folder, "fake.log")
    pid = Process.spawn({ "KORVANE_FAKE_LOG" => log }, fake, "--interface-path", folder)
    begin
      Thread.pass until File.exist?(log) && File.read(log).include?("listening")
      KorvaneSetInterfacePath(folder)
      KorvaneInitialise()
      floor = seconds { ruby_floor(triangles) }
      KorvaneAddPolygonMesh(1)
      add = seconds do
        COPIES.times { triangles.each { |t| KorvaneAddTriangleToMesh(1, t) } }
      end
      finish = seconds { KorvaneFinishPolygonMesh(1) }
      KorvaneRemovePolygonMesh(1)
      KorvaneDisconnect()
      calls = DISTINCT * COPIES
      puts format("%.4f %.2f %.4f", add / calls * 1e6, finish * 1e3, floor / DISTINCT * 1e6)
    ensure
      Process.kill("TERM", pid)
      Process.wait(pid)
    end
  end
end

if ARGV[0] == "--child"
  measure(ARGV[1], ARGV[2])
  exit
end

ours = File.expand_path(ARGV.fetch(0, "build/release"))
peer = ARGV[1] && File.expand_path(ARGV[1])
samples = File.expand_path("../samples/ruby", __dir__)
run = lambda do |build|
  # The extension reads its Ruby error classes from the build's share folder.
  share = File.join(File.directory?(File.join(build, "share")) ? build : ours, "share")
  out = IO.popen({ "XDG_DATA_DIRS" => share },
                 [RbConfig.ruby, "-I", samples, __FILE__, "--child", build, ours], &:read)
  abort "#{build}: the child failed" unless $?.success?
  out.split.map(&:to_f)
end
results = { ours => [], peer => [] }
# Interleaved, so that a change in the machine's load falls on both builds alike.
ROUNDS.times do
  results[peer] << run.call(peer) if peer
  results[ours] << run.call(ours)
end
median = ->(rows, k) { rows.map { |r| r[k] }.sort[rows.size / 2] }
results.each do |build, rows|
  next if rows.empty?
  printf("MeshExport %-40s %d triangles, median of %d: %.3f us a call (goal <= 0.5), " \
         "finish %.0f ms, Ruby floor %.3f us a triangle\n", build, DISTINCT * COPIES, rows.size,
         median.call(rows, 0), median.call(rows, 1), median.call(rows, 2))
end
if peer
  printf("MeshExport ratio peer / ours per call: %.2f\n",
         median.call(results[peer], 0) / median.call(results[ours], 0))
end
