# A 1M-triangle mesh through KorvaneAddTriangleToMesh (100k distinct triangle objects, each added
# ten times) and KorvaneFinishPolygonMesh to this build's fake renderer, with this build's
# extension and a peer build's, in turn, each in a fresh child process as a first export would
# be (one interpreter loads one extension). Prints each build's wall time per
# KorvaneAddTriangleToMesh call (goal: at most 0.5 us) and for the finishing send, the peer's
# time per call over ours, and the floors of bench/MeshExportFloor.cpp, timed in the same loop in
# a child of their own: a C function that takes the same two arguments and does nothing (the
# cost of the call), one that reads what a triangle add reads and keeps nothing (the least any
# extension pays), and one that also writes the 148 bytes read to fresh memory (the least an
# extension that keeps the triangle pays). Medians and ranges of the rounds, with the machine's
# load around them.
#   ruby bench/MeshExportBench.rb [build dir] [peer build dir]
# e.g. ruby bench/MeshExportBench.rb build/release /work/base/build/release
require "rbconfig"
require "tmpdir"

DISTINCT = 100_000
COPIES = 10
ROUNDS = 5

def seconds
  start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  yield
  Process.clock_gettime(Process::CLOCK_MONOTONIC) - start
end

def host_triangles
  require "host_objects"
  Array.new(DISTINCT) { |i| KVTriangle.new([[i, 0, 0], [i + 1, 0, 0], [i, 1, 0]], 3 + i % 4) }
end

# One round of the floors with ours: "call_us read_us keep_us", or nothing without the module.
def measure_floors(ours)
  $LOAD_PATH.unshift(File.join(ours, "lib"))
  begin
    require "MeshExportFloor"
  rescue LoadError
    return
  end
  extend MeshExportFloor
  triangles = host_triangles
  call = seconds { COPIES.times { triangles.each { |t| MeshExportFloorCall(1, t) } } }
  read = seconds { COPIES.times { triangles.each { |t| MeshExportFloorRead(1, t) } } }
  keep = seconds { COPIES.times { triangles.each { |t| MeshExportFloorKeep(1, t) } } }
  MeshExportFloorRelease()
  puts [call, read, keep].map { |s| s / (DISTINCT * COPIES) * 1e6 }.join(" ")
end

# One round in this process with the extension of build, sending to the fake renderer of ours:
# "per_call_us finish_ms".
def measure(build, ours)
  $LOAD_PATH.unshift(File.join(build, "lib"))
  require "KorvaneRubyExtension"
  extend KorvaneRubyExtension
  fake = File.join(ours, "fake-renderer", "Korvane")
  abort "no fake renderer at #{fake}" unless File.executable?(fake)
  triangles = host_triangles
  Dir.mktmpdir("kvbench") do |folder|
    log = File.join(folder, "fake.log")
    pid = Process.spawn({ "KORVANE_FAKE_LOG" => log }, fake, "--interface-path", folder)
    begin
      Thread.pass until File.exist?(log) && File.read(log).include?("listening")
      KorvaneSetInterfacePath(folder)
      KorvaneInitialise()
      KorvaneAddPolygonMesh(1)
      add = seconds { COPIES.times { triangles.each { |t| KorvaneAddTriangleToMesh(1, t) } } }
      finish = seconds { KorvaneFinishPolygonMesh(1) }
      KorvaneRemovePolygonMesh(1)
      KorvaneDisconnect()
      puts [add / (DISTINCT * COPIES) * 1e6, finish * 1e3].join(" ")
    ensure
      Process.kill("TERM", pid)
      Process.wait(pid)
    end
  end
end

case ARGV[0]
when "--child"
  measure(ARGV[1], ARGV[2])
  exit
when "--floors"
  measure_floors(ARGV[1])
  exit
end

def load_average
  File.read("/proc/loadavg").split.first(3).join(" ")
rescue SystemCallError
  "unknown"
end

ours = File.expand_path(ARGV.fetch(0, "build/release"))
peer = ARGV[1] && File.expand_path(ARGV[1])
samples = File.expand_path("../samples/ruby", __dir__)
run = lambda do |*arguments|
  # The extension reads its Ruby error classes from the build's share folder.
  build = arguments.last == "--floors" ? ours : arguments.first
  share = File.join(File.directory?(File.join(build, "share")) ? build : ours, "share")
  child = arguments.last == "--floors" ? ["--floors", ours] : ["--child", build, ours]
  out = IO.popen({ "XDG_DATA_DIRS" => share },
                 [RbConfig.ruby, "-I", samples, __FILE__, *child], &:read)
  abort "#{build}: the child failed" unless $?.success?
  out.split.map(&:to_f)
end
results = { ours => [], peer => [] }
floors = []
loads = [load_average]
# Interleaved, so that a change in the machine's load falls on every measurement alike.
ROUNDS.times do
  results[peer] << run.call(peer) if peer
  results[ours] << run.call(ours)
  floors << run.call("--floors")
end
loads << load_average
column = ->(rows, k) { rows.map { |r| r[k] }.sort }
median = ->(rows, k) { column.call(rows, k)[rows.size / 2] }
spread = lambda do |rows, k|
  values = column.call(rows, k)
  format("%.3f..%.3f", values.first, values.last)
end
puts "MeshExport load average before #{loads[0]}, after #{loads[1]}; #{ROUNDS} rounds, " \
     "#{DISTINCT * COPIES} triangles"
results.each do |build, rows|
  next if rows.empty?
  printf("MeshExport %-40s %.3f us a call (%s; goal <= 0.5), finish %.0f ms\n", build,
         median.call(rows, 0), spread.call(rows, 0), median.call(rows, 1))
end
if floors.first.empty?
  puts "MeshExport floor: #{ours}/lib has no MeshExportFloor"
else
  printf("MeshExport floor: a C call taking the arguments %.3f us (%s), reading them %.3f us " \
         "(%s), reading and writing 148 bytes to fresh memory %.3f us (%s)\n",
         median.call(floors, 0), spread.call(floors, 0), median.call(floors, 1),
         spread.call(floors, 1), median.call(floors, 2), spread.call(floors, 2))
end
if peer
  ratios = results[peer].zip(results[ours]).map { |p, o| p[0] / o[0] }.sort
  printf("MeshExport ratio peer / ours per call: %.2f (rounds %.2f..%.2f)\n",
         median.call(results[peer], 0) / median.call(results[ours], 0), ratios.first, ratios.last)
end
