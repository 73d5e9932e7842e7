# 100k triangles through KorvaneAddTriangleToMesh and KorvaneFinishPolygonMesh to the fake
# renderer, beside a plain Ruby loop that reads the same instance variables and numbers: the
# floor any extension pays for reading them. Prints both and their ratio (goal: at most 2).
#   ruby -I build/release/lib -I samples/ruby bench/MeshExportBench.rb [build dir]
require "tmpdir"
require "KorvaneRubyExtension"
require "host_objects"

include KorvaneRubyExtension

TRIANGLES = 100_000
REPETITIONS = 5

build = File.expand_path(ARGV.fetch(0, "build/release"))
fake = File.join(build, "fake-renderer", "Korvane")
abort "no fake renderer at #{fake}" unless File.executable?(fake)

triangles = Array.new(TRIANGLES) do |i|
  KVTriangle.new([[i, 0, 0], [i + 1, 0, 0], [i, 1, 0]], 3 + i % 4)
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

def seconds
  start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  yield
  Process.clock_gettime(Process::CLOCK_MONOTONIC) - start
end

Dir.mktmpdir("kvbench") do |folder|
  log = File.join(folder, "fake.log")
  pid = Process.spawn({ "KORVANE_FAKE_LOG" => log }, fake, "--interface-path", folder)
  begin
    Thread.pass until File.exist?(log) && File.read(log).include?("listening")
    KorvaneSetInterfacePath(folder)
    KorvaneInitialise()
    ours = []
    floor = []
    REPETITIONS.times do |repetition|
      floor << seconds { ruby_floor(triangles) }
      ours << seconds do
        KorvaneAddPolygonMesh(repetition)
        triangles.each { |t| KorvaneAddTriangleToMesh(repetition, t) }
        KorvaneFinishPolygonMesh(repetition)
      end
    end
    KorvaneDisconnect()
    median = ->(list) { list.sort[list.size / 2] }
    printf("MeshExport %d triangles, median of %d: extension %.1f ms, Ruby floor %.1f ms, " \
           "ratio %.2f (goal <= 2)\n", TRIANGLES, REPETITIONS, median.call(ours) * 1e3,
           median.call(floor) * 1e3, median.call(ours) / median.call(floor))
  ensure
    Process.kill("TERM", pid)
    Process.wait(pid)
  end
end
